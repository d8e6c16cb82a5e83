// Bottom bar: selection summary and the export button, or the running count and Stop.
import { Download } from 'lucide-react';
import { plural } from '../lib/format';
import type { Mode } from '../lib/types';

interface Props {
  exportRunning: boolean;
  busy: boolean;
  done: number;
  runningTotal: number;
  selectedCount: number;
  variantCount: number;
  mode: Mode;
  previewFailed: boolean;
  onExport: () => void;
  onStop: () => void;
}

export function ExportBar(p: Props) {
  const fileCount = p.selectedCount * p.variantCount;
  return (
    <footer className="export-bar">
      {p.exportRunning ? (
        <>
          <span className="export-summary">{'Exporting ' + p.done + '/' + p.runningTotal + ' files'}</span>
          <button type="button" className="button" onClick={p.onStop}>
            Stop
          </button>
        </>
      ) : (
        <>
          <span className="export-summary">
            {p.selectedCount + ' ' + plural(p.selectedCount, 'image', 'images') +
              (p.mode === 'simple' ? ' × ' + p.variantCount + ' ' + plural(p.variantCount, 'version', 'versions') : '')}
          </span>
          <button
            type="button"
            className="button primary large"
            disabled={fileCount === 0 || p.busy || p.previewFailed}
            onClick={p.onExport}
          >
            <Download size={19} aria-hidden="true" />
            {' Export ' + (fileCount > 0 ? fileCount + ' ' : '') + plural(fileCount, 'file', 'files')}
          </button>
        </>
      )}
    </footer>
  );
}
