// What the editor shows before any image is current.
import { FolderOpen, ImagePlus } from 'lucide-react';
import { INPUT_FORMATS } from '../lib/formats';

interface Props {
  busy: boolean;
  logCount: number;
  onAdd: () => void;
  onViewLogs: () => void;
}

export function EmptyCanvas({ busy, logCount, onAdd, onViewLogs }: Props) {
  return (
    <section className="empty-canvas">
      <ImagePlus size={46} strokeWidth={1.5} aria-hidden="true" />
      <h2>Add images to get started</h2>
      <p>Choose images and enable the tools you need,</p>
      <p>preview the result, then export.</p>
      <button type="button" className="button primary large" disabled={busy} onClick={onAdd}>
        <FolderOpen size={19} aria-hidden="true" /> Select Images
      </button>
      <p className="empty-note">{INPUT_FORMATS.join(' · ')} / up to 80 MB and 40 MP per image</p>
      {logCount > 0 && (
        <button type="button" className="button" onClick={onViewLogs}>
          {'View Logs (' + logCount + ')'}
        </button>
      )}
    </section>
  );
}
