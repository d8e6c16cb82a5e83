// Crop position grid and the padding controls, shared by both modes.
import { ANCHORS } from '../lib/versions';
import type { Options } from '../lib/types';

interface Props {
  options: Options;
  onOptions: (patch: Partial<Options>) => void;
}

// An empty or non-numeric entry counts as 1 so that padding stays on while typing.
export function paddingValue(text: string): number {
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n)) return 1;
  return Math.min(2000, Math.max(1, n));
}

export function CropPadding({ options, onOptions }: Props) {
  const padded = options.padding > 0;
  return (
    <section className="settings-section">
      <h3>Crop position</h3>
      <div className="anchor-grid">
        {ANCHORS.map((a) => {
          const selected = a.anchor === options.anchor;
          return (
            <button
              key={a.anchor}
              type="button"
              className={'tile' + (selected ? ' selected' : '')}
              title={a.label}
              aria-label={a.label}
              aria-pressed={selected}
              onClick={() => onOptions({ anchor: a.anchor })}
            >
              {a.glyph}
            </button>
          );
        })}
      </div>
      <div className="padding-row">
        <label className="check">
          <input type="checkbox" checked={padded} onChange={(e) => onOptions({ padding: e.target.checked ? 24 : 0 })} /> Padding
        </label>
        <label className="field compact">
          <span className="field-label">Per edge (px)</span>
          <input
            type="number"
            min={1}
            max={2000}
            aria-label="Padding per edge"
            disabled={!padded}
            value={options.padding || ''}
            onChange={(e) => onOptions({ padding: paddingValue(e.target.value) })}
          />
        </label>
        <input
          type="color"
          title="Padding color"
          aria-label="Padding color"
          disabled={!padded}
          value={options.paddingColor}
          onChange={(e) => onOptions({ paddingColor: e.target.value })}
        />
      </div>
    </section>
  );
}
