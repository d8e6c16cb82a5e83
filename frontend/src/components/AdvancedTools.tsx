// Advanced mode: resize, crop and background tools.
import { RATIOS, SWATCHES } from '../lib/versions';
import type { Operations, Options } from '../lib/types';
import { ToolSection } from './ToolSection';

interface Props {
  options: Options;
  operations: Operations;
  isPng: boolean;
  onOptions: (patch: Partial<Options>) => void;
  onOperation: (key: keyof Operations, on: boolean) => void;
}

// Number fields hand the entered number over as is; the backend validates ranges.
const num = (text: string) => Number(text) || 0;

export function AdvancedTools({ options, operations, isPng, onOptions, onOperation }: Props) {
  return (
    <div className="advanced-tools">
      <ToolSection title="Resize" line="Change dimensions" on={operations.resize} onSwitch={(on) => onOperation('resize', on)}>
        <div className="field-pair">
          <label className="field">
            <span className="field-label">Max width (px)</span>
            <input type="number" min={0} max={16000} placeholder="Original" value={options.width || ''} onChange={(e) => onOptions({ width: num(e.target.value) })} />
          </label>
          <label className="field">
            <span className="field-label">Max height (px)</span>
            <input type="number" min={0} max={16000} placeholder="Auto" value={options.height || ''} onChange={(e) => onOptions({ height: num(e.target.value) })} />
          </label>
        </div>
        <p className="hint">Keeps the aspect ratio within the entered bounds. The Result shows the final dimensions.</p>
        <label className="check">
          <input type="checkbox" checked={options.upscale} onChange={(e) => onOptions({ upscale: e.target.checked })} /> Allow upscaling
        </label>
      </ToolSection>
      <ToolSection title="Crop" line="Crop by position" on={operations.crop} onSwitch={(on) => onOperation('crop', on)}>
        <div className="ratio-grid">
          {RATIOS.map((r) => {
            const [w, h] = r.split(':').map(Number);
            const selected = r === options.cropWidth + ':' + options.cropHeight;
            return (
              <button key={r} type="button" className={'tile' + (selected ? ' selected' : '')} aria-pressed={selected} onClick={() => onOptions({ cropWidth: w, cropHeight: h })}>
                {r}
              </button>
            );
          })}
        </div>
        <div className="ratio-fields">
          <input type="number" min={1} max={16000} aria-label="Ratio width" value={options.cropWidth} onChange={(e) => onOptions({ cropWidth: num(e.target.value) })} />
          <span aria-hidden="true">:</span>
          <input type="number" min={1} max={16000} aria-label="Ratio height" value={options.cropHeight} onChange={(e) => onOptions({ cropHeight: num(e.target.value) })} />
        </div>
      </ToolSection>
      {isPng && (
        <ToolSection title="Background" line="PNG only" on={operations.background} onSwitch={(on) => onOperation('background', on)}>
          <div className="color-row">
            <input type="color" aria-label="Background color" value={options.background} onChange={(e) => onOptions({ background: e.target.value })} />
            <span className="color-text">{options.background.toUpperCase()}</span>
            {SWATCHES.map((c) => (
              <button
                key={c}
                type="button"
                className={'swatch' + (options.background.toLowerCase() === c ? ' selected' : '')}
                aria-label={'Background ' + c}
                style={{ background: c }}
                onClick={() => onOptions({ background: c })}
              />
            ))}
          </div>
          <p className="hint">Fills transparent PNG pixels. When disabled, WebP keeps transparency and JPG uses white.</p>
        </ToolSection>
      )}
    </div>
  );
}
