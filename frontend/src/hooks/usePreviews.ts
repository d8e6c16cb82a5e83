// Debounced previews of the current image: one call in flight, one waiting, stale answers dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { app, failureText } from '../lib/bridge';
import type { ExportVariant, ImageItem, Mode, PreviewSet } from '../lib/types';

export const PREVIEW_DELAY_MS = 400;

// What a preview is of. A new object whenever one of them changes.
interface Inputs {
  imageId: string | undefined;
  title: string | undefined;
  variants: ExportVariant[];
  mode: Mode;
}

interface Request {
  generation: number;
  inputs: Inputs;
  image: ImageItem;
}

// An answer, kept with what it was asked for.
interface Answer {
  inputs: Inputs;
  set: PreviewSet | null;
  error: string;
}

export function usePreviews(image: ImageItem | undefined, variants: ExportVariant[], mode: Mode, exportRunning: boolean) {
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [waiting, setWaiting] = useState<Inputs | null>(null);
  // Held in a plain object so the effect's clean-up reads the latest value on purpose.
  const generation = useRef({ value: 0 }).current;
  const running = useRef(false);
  const next = useRef<Request | null>(null);

  const imageId = image?.id;
  const title = image?.title;
  const inputs = useMemo<Inputs>(() => ({ imageId, title, variants, mode }), [imageId, title, variants, mode]);

  const runQueue = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    while (next.current) {
      const req = next.current;
      next.current = null;
      const { inputs: asked, image: of } = req;
      let got: Answer;
      try {
        got = { inputs: asked, set: await app().PreviewVariants(of.id, of.title, asked.variants, asked.mode === 'advance'), error: '' };
      } catch (e) {
        got = { inputs: asked, set: null, error: failureText(e) };
      }
      if (generation.value === req.generation) {
        setAnswer(got);
        setWaiting(null);
      }
    }
    running.current = false;
  }, [generation]);

  useEffect(() => {
    if (exportRunning) {
      // Suspended: drop whatever is pending but keep what is on screen.
      generation.value++;
      next.current = null;
      setWaiting(null);
      return;
    }
    const g = ++generation.value;
    next.current = null;
    if (!image || variants.length === 0) {
      setWaiting(null);
      return;
    }
    setWaiting(inputs);
    const timer = setTimeout(() => {
      next.current = { generation: g, inputs, image };
      void runQueue();
    }, PREVIEW_DELAY_MS);
    return () => {
      clearTimeout(timer);
      if (generation.value === g) generation.value++;
    };
    // The image record is read as of this render; only its id and title retrigger.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [inputs, exportRunning, runQueue, generation]);

  // Derived in the render that changes the inputs, not an effect later: the previews of the last
  // image or settings never show for a frame under the new ones.
  const current = answer !== null && answer.inputs === inputs;
  const wanted = !exportRunning && image !== undefined && variants.length > 0;
  return {
    previewSet: current ? answer.set : null,
    previewBusy: wanted && (!current || waiting === inputs),
    previewError: current ? answer.error : '',
  };
}
