// Preview toolbar with the zoom switch, and the versions or comparison grid.
import { VERSION_PRESETS } from '../lib/versions';
import { plural } from '../lib/format';
import type { ImageItem, Mode, PreviewSet } from '../lib/types';
import { ImageFrame } from './ImageFrame';
import { Segmented } from './Segmented';

interface Props {
  image: ImageItem;
  mode: Mode;
  versionKeys: string[];
  previewSet: PreviewSet | null;
  previewBusy: boolean;
  previewError: string;
  pixelView: boolean;
  onPixelView: (on: boolean) => void;
}

const ZOOM = [
  { value: 'fit', text: 'Fit' },
  { value: 'pixel', text: '100%' },
] as const;

export function PreviewArea({ image, mode, versionKeys, previewSet, previewBusy, previewError, pixelView, onPixelView }: Props) {
  const ticked = VERSION_PRESETS.filter((v) => versionKeys.includes(v.key));
  const status = previewBusy
    ? 'Preparing full-size preview…'
    : mode === 'simple'
      ? ticked.length + ' ' + plural(ticked.length, 'version', 'versions') + ' selected'
      : 'Compare the original and processed image';
  return (
    <section className="preview-area">
      <div className="preview-toolbar">
        <span className="preview-status">{status}</span>
        <Segmented label="Zoom" value={pixelView ? 'pixel' : 'fit'} choices={ZOOM} onChange={(v) => onPixelView(v === 'pixel')} />
      </div>
      {mode === 'simple' ? (
        ticked.length === 0 ? (
          <div className="no-versions">Select at least one version to preview and export.</div>
        ) : (
          <div className="versions-grid">
            {ticked.map((v) => (
              <div className="version-card" key={v.key}>
                <ImageFrame
                  label={v.name}
                  versionKey={v.key}
                  preview={previewSet?.variants.find((p) => p.key === v.key)?.preview}
                  pixelView={pixelView}
                  busy={previewBusy}
                />
                <div className="version-size">{v.size}</div>
              </div>
            ))}
          </div>
        )
      ) : (
        <div className="comparison-grid">
          <ImageFrame label="Original" preview={previewSet?.original} sourceBytes={image.bytes} pixelView={pixelView} busy={previewBusy} />
          <ImageFrame label="Result" preview={previewSet?.variants[0]?.preview} pixelView={pixelView} busy={previewBusy} />
        </div>
      )}
      {previewError && (
        <div className="message error" role="alert">
          {previewError}
        </div>
      )}
    </section>
  );
}
