// One labelled preview on a checkerboard, fitted or at its own pixel size.
import { LoaderCircle } from 'lucide-react';
import { sizeText } from '../lib/format';
import type { Preview } from '../lib/types';

interface Props {
  label: string;
  preview?: Preview | null;
  sourceBytes?: number;
  pixelView: boolean;
  busy: boolean;
}

export function ImageFrame({ label, preview, sourceBytes, pixelView, busy }: Props) {
  return (
    <figure className="image-frame">
      <figcaption className="frame-head">
        <strong>{label}</strong>
        {preview && <span>{preview.width + ' × ' + preview.height + ' px'}</span>}
      </figcaption>
      {preview ? (
        <div className={'frame-canvas checker' + (pixelView ? ' pixel' : ' fit')}>
          <img src={preview.url} alt={label} width={pixelView ? preview.width : undefined} height={pixelView ? preview.height : undefined} />
        </div>
      ) : (
        <div className="frame-canvas checker empty">
          <span className="frame-placeholder">
            {busy ? (
              <>
                <LoaderCircle size={22} className="spin" aria-hidden="true" /> Preparing preview…
              </>
            ) : (
              'No preview yet'
            )}
          </span>
        </div>
      )}
      <div className="frame-info">
        <span>{sourceBytes !== undefined ? sizeText(sourceBytes) : preview ? sizeText(preview.bytes) : '—'}</span>
        {preview?.filename && <code>{preview.filename}</code>}
      </div>
    </figure>
  );
}
