// Editor column: heading with the mode switch, then the current image's editor or the empty canvas.
import { Check } from 'lucide-react';
import type { ReactNode } from 'react';
import type { Mode } from '../lib/types';
import { Segmented } from './Segmented';

interface Props {
  mode: Mode;
  exportRunning: boolean;
  notice: string;
  onMode: (mode: Mode) => void;
  children: ReactNode;
}

const MODES = [
  { value: 'simple', text: 'Basic' },
  { value: 'advance', text: 'Advanced' },
] as const;

export function Editor({ mode, exportRunning, notice, onMode, children }: Props) {
  const simple = mode === 'simple';
  return (
    <main className="editor">
      <div className="editor-head">
        <div>
          <h1>{simple ? 'Image versions' : 'Original & Result'}</h1>
          <p>{simple ? 'Select the versions to export. Each version creates a separate file.' : 'Enable the tools you need and compare the result.'}</p>
        </div>
        <Segmented label="Processing mode" value={mode} choices={MODES} disabled={exportRunning} onChange={onMode} />
      </div>
      {children}
      {notice && (
        <div className="message success" role="status">
          <Check size={18} aria-hidden="true" /> {notice}
        </div>
      )}
    </main>
  );
}
