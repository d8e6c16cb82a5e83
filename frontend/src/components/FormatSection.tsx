// Output format, quality and lossless switch.
import { OUTPUT_FORMATS, outputFormat } from '../lib/formats';
import type { Options } from '../lib/types';

interface Props {
  options: Options;
  onOptions: (patch: Partial<Options>) => void;
}

export function FormatSection({ options, onOptions }: Props) {
  const hasLossless = outputFormat(options.format)?.lossless ?? false;
  return (
    <section className="settings-section format-section">
      <h3>Format &amp; Compression</h3>
      <div className="format-tiles">
        {OUTPUT_FORMATS.map((f) => (
          <button
            key={f.name}
            type="button"
            className={'tile' + (options.format === f.name ? ' selected' : '')}
            aria-pressed={options.format === f.name}
            onClick={() => onOptions({ format: f.name })}
          >
            {f.label}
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
          disabled={hasLossless && options.lossless}
          onChange={(e) => onOptions({ quality: Number(e.target.value) })}
        />
      </label>
      {hasLossless && (
        <label className="check">
          <input type="checkbox" checked={options.lossless} onChange={(e) => onOptions({ lossless: e.target.checked })} /> Lossless
        </label>
      )}
    </section>
  );
}
