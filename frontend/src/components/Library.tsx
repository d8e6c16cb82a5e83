// Library column: add button, selection row and the image list.
import { ImagePlus, Images, LoaderCircle, Trash, X } from 'lucide-react';
import { memo, startTransition, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { pictureUrl } from '../lib/bridge';
import { sizeText } from '../lib/format';
import { inputFormatsText } from '../lib/formats';
import type { ImageItem } from '../lib/types';

interface Props {
  images: ImageItem[];
  currentId: string;
  selectedIds: Set<string>;
  importRunning: boolean;
  exportRunning: boolean;
  onAdd: () => void;
  onSelectAll: (on: boolean) => void;
  onToggle: (id: string) => void;
  onOpen: (id: string) => void;
  onRemove: (id: string) => void;
  onClear: () => void;
}

// A list grows by a screenful first, then by ROWS_PER_STEP rows a frame, each step rendered in a
// transition, which React splits between frames: 200 rows built and laid out in one go held the
// page's frames for 0.3 s and more, and even 25 rows rendered at once took 30–60 ms while the
// engine had not yet compiled their code.
const FIRST_ROWS = 15;
const ROWS_PER_STEP = 25;

function useRowsShown(count: number) {
  const [shown, setShown] = useState(FIRST_ROWS);
  useEffect(() => {
    // A list emptied and filled again grows anew.
    if (shown > Math.max(count, FIRST_ROWS)) {
      setShown(Math.max(count, FIRST_ROWS));
      return;
    }
    if (shown >= count) return;
    const id = requestAnimationFrame(() => startTransition(() => setShown((n) => n + ROWS_PER_STEP)));
    return () => cancelAnimationFrame(id);
  }, [shown, count]);
  return shown;
}

// The same function from render to render, calling the latest `f`: rows given it stay unchanged
// when only the list's handlers are made anew.
function useSteady<A extends unknown[]>(f: (...args: A) => void) {
  const latest = useRef(f);
  useLayoutEffect(() => {
    latest.current = f;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}

export function Library(p: Props) {
  const shown = useRowsShown(p.images.length);
  const onToggle = useSteady(p.onToggle);
  const onOpen = useSteady(p.onOpen);
  const onRemove = useSteady(p.onRemove);
  const busy = p.importRunning || p.exportRunning;
  const empty = p.images.length === 0;
  const allSelected = !empty && p.images.every((i) => p.selectedIds.has(i.id));
  return (
    <aside className="library" aria-label="Images">
      <div className="library-head">
        <button type="button" className="button primary add-images" disabled={busy} onClick={p.onAdd}>
          {p.importRunning ? <LoaderCircle size={18} className="spin" aria-hidden="true" /> : <ImagePlus size={18} aria-hidden="true" />}{' '}
          Add Images
        </button>
        <div className="selection-row">
          <label className="check">
            <input type="checkbox" checked={allSelected} disabled={empty || busy} onChange={(e) => p.onSelectAll(e.target.checked)} /> Select all
          </label>
          <button type="button" className="icon-button" title="Clear images" aria-label="Clear images" disabled={empty || busy} onClick={p.onClear}>
            <Trash size={17} aria-hidden="true" />
          </button>
        </div>
      </div>
      {empty ? (
        <div className="library-empty">
          <Images size={32} aria-hidden="true" />
          <p>Your images will appear here.</p>
          <p className="faint">{inputFormatsText()}</p>
        </div>
      ) : (
        <ul className="image-list">
          {p.images.slice(0, shown).map((img) => (
            <ImageRow
              key={img.id}
              img={img}
              active={img.id === p.currentId}
              checked={p.selectedIds.has(img.id)}
              busy={busy}
              exportRunning={p.exportRunning}
              onToggle={onToggle}
              onOpen={onOpen}
              onRemove={onRemove}
            />
          ))}
        </ul>
      )}
    </aside>
  );
}

interface RowProps {
  img: ImageItem;
  active: boolean;
  checked: boolean;
  busy: boolean;
  exportRunning: boolean;
  onToggle: (id: string) => void;
  onOpen: (id: string) => void;
  onRemove: (id: string) => void;
}

// A row renders again only when its own image or state changes: each step of a growing list
// rendered every row shown so far, and so did every change elsewhere in the page.
const ImageRow = memo(function ImageRow({ img, active, checked, busy, exportRunning, onToggle, onOpen, onRemove }: RowProps) {
  return (
    <li className={'image-row' + (active ? ' active' : '')}>
      <input type="checkbox" aria-label={'Select ' + img.name} checked={checked} disabled={busy} onChange={() => onToggle(img.id)} />
      <button type="button" className="row-main" disabled={exportRunning} onClick={() => onOpen(img.id)}>
        <RowThumb thumbnail={img.thumbnail} />
        <span className="row-text">
          <strong className="row-title">{img.title || img.name}</strong>{' '}
          <span className="row-detail">{img.width + ' × ' + img.height + ' · ' + sizeText(img.bytes)}</span>
        </span>
      </button>
      <button type="button" className="icon-button" aria-label={'Remove ' + img.name} disabled={busy} onClick={() => onRemove(img.id)}>
        <X size={16} aria-hidden="true" />
      </button>
    </li>
  );
});

// The row's icon is 37 px wide: it shows a rendition of that many pixels where the shell makes
// one, so the page never decodes a list of full 1200 × 900 thumbnails. Should the rendition
// fail to load, the thumbnail itself is shown.
const ROW_THUMB_WIDTH = 37;

function RowThumb({ thumbnail }: { thumbnail: string }) {
  const [failed, setFailed] = useState('');
  const fitted = pictureUrl(thumbnail, Math.ceil(ROW_THUMB_WIDTH * (window.devicePixelRatio || 1)));
  const whole = pictureUrl(thumbnail);
  const src = failed === thumbnail ? whole : fitted;
  return <img className="row-thumb" src={src} alt="" decoding="async" onError={src !== whole ? () => setFailed(thumbnail) : undefined} />;
}
