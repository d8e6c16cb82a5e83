// Debounced previews of the current image: one call in flight, one waiting, stale answers dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { app, failureText } from '../lib/bridge';
import type { ExportVariant, ImageItem, Mode, PreviewSet } from '../lib/types';

export const PREVIEW_DELAY_MS = 400;

interface Request {
  generation: number;
  image: ImageItem;
  variants: ExportVariant[];
  original: boolean;
}

export function usePreviews(image: ImageItem | undefined, variants: ExportVariant[], mode: Mode, exportRunning: boolean) {
  const [previewSet, setPreviewSet] = useState<PreviewSet | null>(null);
  const [previewBusy, setPreviewBusy] = useState(false);
  const [previewError, setPreviewError] = useState('');
  // Held in a plain object so the effect's clean-up reads the latest value on purpose.
  const generation = useRef({ value: 0 }).current;
  const running = useRef(false);
  const next = useRef<Request | null>(null);

  const runQueue = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    while (next.current) {
      const req = next.current;
      next.current = null;
      try {
        const answer = await app().PreviewVariants(req.image.id, req.image.title, req.variants, req.original);
        if (generation.value === req.generation) setPreviewSet(answer);
      } catch (e) {
        if (generation.value === req.generation) setPreviewError(failureText(e));
      }
      if (generation.value === req.generation) setPreviewBusy(false);
    }
    running.current = false;
  }, [generation]);

  const imageId = image?.id;
  const title = image?.title;
  useEffect(() => {
    if (exportRunning) {
      // Suspended: drop whatever is pending but keep what is on screen.
      generation.value++;
      next.current = null;
      setPreviewBusy(false);
      return;
    }
    const g = ++generation.value;
    next.current = null;
    setPreviewSet(null);
    setPreviewError('');
    setPreviewBusy(false);
    if (!image || variants.length === 0) return;
    setPreviewBusy(true);
    const timer = setTimeout(() => {
      next.current = { generation: g, image, variants, original: mode === 'advance' };
      void runQueue();
    }, PREVIEW_DELAY_MS);
    return () => {
      clearTimeout(timer);
      if (generation.value === g) generation.value++;
    };
    // The image record is read as of this render; only its id and title retrigger.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [imageId, title, variants, mode, exportRunning, runQueue, generation]);

  return { previewSet, previewBusy, previewError };
}
