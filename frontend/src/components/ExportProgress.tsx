// Progress panel of the last export, with the folder and logs buttons.
import { FileText, FolderOpen } from 'lucide-react';
import { plural } from '../lib/format';
import type { ProgressFigures } from '../lib/progress';

interface Props {
  figures: ProgressFigures;
  fileTotal: number;
  exportRunning: boolean;
  canOpenFolder: boolean;
  logCount: number;
  onOpenFolder: () => void;
  onViewLogs: () => void;
}

export function ExportProgress({ figures, fileTotal, exportRunning, canOpenFolder, logCount, onOpenFolder, onViewLogs }: Props) {
  const state = exportRunning ? ' · Processing' : figures.stopped ? ' · Stopped' : '';
  return (
    <section className="export-progress" aria-label="Export progress">
      <div className="progress-caption">
        <strong>{figures.percent}%</strong>{' '}
        <span>
          {figures.exportedImages + ' ' + plural(figures.exportedImages, 'image', 'images') + ' exported · ' +
            figures.succeeded + '/' + fileTotal + ' files succeeded' + state}
        </span>
      </div>
      <progress className="progress-bar" max={100} value={figures.percent} aria-label="Export progress" />
      <div className="progress-actions">
        <button type="button" className="button" disabled={!canOpenFolder} onClick={onOpenFolder}>
          <FolderOpen size={16} aria-hidden="true" />
          Open Folder
        </button>
        <button type="button" className="button" onClick={onViewLogs}>
          <FileText size={16} aria-hidden="true" />
          {'View Logs' + (logCount > 0 ? ' (' + logCount + ')' : '')}
        </button>
      </div>
    </section>
  );
}
