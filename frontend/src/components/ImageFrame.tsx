// One labelled preview on a checkerboard, fitted or at its own pixel size.
import { LoaderCircle } from 'lucide-react';
import { pictureUrl } from '../lib/bridge';
import { sizeText } from '../lib/format';
import type { Preview } from '../lib/types';
import { Picture } from './Picture';

interface Props {
  label: string;
  versionKey?: string;
  preview?: Preview | null;
  sourceBytes?: number;
  pixelView: boolean;
  busy: boolean;
}

// Frames are at most this wide; a fitted picture needs no more pixels than that.
const FRAME_WIDTH = 250;

function placeholderText(busy: boolean) {
  return busy ? (
    <>
      <LoaderCircle size={22} className="spin" aria-hidden="true" /> Preparing preview…
    </>
  ) : (
    'No preview yet'
  );
}

// A long name is cut in its middle: its end (the version key and the extension) tells the
// cards apart, and the whole name is in the tooltip.
function FileName({ name, versionKey }: { name: string; versionKey?: string }) {
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ownKey = versionKey && stem.endsWith('-' + versionKey) ? stem.length - versionKey.length - 1 : -1;
  const cut = ownKey > 0 ? ownKey : dot > 0 ? dot : name.length;
  return (
    <code className="file-name" title={name}>
      <span className="file-name-head">{name.slice(0, cut)}</span>
      <span className="file-name-tail">{name.slice(cut)}</span>
    </code>
  );
}

export function ImageFrame({ label, versionKey, preview, sourceBytes, pixelView, busy }: Props) {
  return (
    <figure className="image-frame">
      <figcaption className="frame-head">
        <strong>{label}</strong>
        {preview && <span>{preview.width + ' × ' + preview.height + ' px'}</span>}
      </figcaption>
      {preview ? (
        <div className={'frame-canvas checker' + (pixelView ? ' pixel' : ' fit')}>
          <Picture
            url={pictureUrl(preview.url, pixelView ? undefined : Math.ceil(FRAME_WIDTH * (window.devicePixelRatio || 1)))}
            alt={label}
            width={pixelView ? preview.width : undefined}
            height={pixelView ? preview.height : undefined}
            placeholder={<span className="frame-placeholder">{placeholderText(true)}</span>}
          />
        </div>
      ) : (
        <div className="frame-canvas checker empty">
          <span className="frame-placeholder">{placeholderText(busy)}</span>
        </div>
      )}
      <div className="frame-info">
        <span>{sourceBytes !== undefined ? sizeText(sourceBytes) : preview ? sizeText(preview.bytes) : '—'}</span>
        {preview?.filename && <FileName name={preview.filename} versionKey={versionKey} />}
      </div>
    </figure>
  );
}
