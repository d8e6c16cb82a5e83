// Output format, quality and lossless switch.
import type { Options } from '../lib/types';

interface Props {
  options: Options;
  onOptions: (patch: Partial<Options>) => void;
}

export function FormatSection({ options, onOptions }: Props) {
  const webp = options.format === 'webp';
  return (
    <section className="settings-section format-section">
      <h3>Format &amp; Compression</h3>
      <div className="format-tiles">
        {(['jpg', 'webp'] as const).map((f) => (
          <button
            key={f}
            type="button"
            className={'tile' + (options.format === f ? ' selected' : '')}
            aria-pressed={options.format === f}
            onClick={() => onOptions({ format: f })}
          >
            {f === 'jpg' ? 'JPG' : 'WebP'}
          </button>
        ))}
      </div>
      <label className="field">
        <span className="field-label">
          Quality <strong>{options.quality}</strong>%
        </span>
        <input
          type="range"
          min={1}
          max={100}
          aria-label="Quality"
          value={options.quality}
          disabled={webp && options.lossless}
          onChange={(e) => onOptions({ quality: Number(e.target.value) })}
        />
      </label>
      {webp && (
        <label className="check">
          <input type="checkbox" checked={options.lossless} onChange={(e) => onOptions({ lossless: e.target.checked })} /> Lossless
        </label>
      )}
    </section>
  );
}
