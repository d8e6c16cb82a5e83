// Title input with the predicted file name and the metadata switch.
import { outputFormat } from '../lib/formats';
import { displaySlug } from '../lib/slug';
import type { Mode, Options } from '../lib/types';

interface Props {
  title: string;
  mode: Mode;
  options: Options;
  disabled: boolean;
  onTitle: (title: string) => void;
  onOptions: (patch: Partial<Options>) => void;
}

export function fileNameHint(title: string, mode: Mode, format: string): string {
  return displaySlug(title) + (mode === 'simple' ? '-[version]' : '') + '.' + (outputFormat(format)?.extension ?? format);
}

export function NameEditor({ title, mode, options, disabled, onTitle, onOptions }: Props) {
  return (
    <section className="name-editor">
      <label className="field">
        <span className="field-label">Image name / metadata title</span>
        <input type="text" value={title} maxLength={400} disabled={disabled} onChange={(e) => onTitle(e.target.value)} />
      </label>
      <code className="file-hint">{fileNameHint(title, mode, options.format)}</code>
      <label className="check">
        <input type="checkbox" checked={options.metadata} disabled={disabled} onChange={(e) => onOptions({ metadata: e.target.checked })} /> Write
        title to metadata
      </label>
    </section>
  );
}
