// Modal list of the processing errors of the last import or export.
import { useEffect, useRef } from 'react';
import { X } from 'lucide-react';
import { plural } from '../lib/format';

interface Props {
  exportedImages: number;
  succeeded: number;
  lines: string[];
  onClose: () => void;
}

export function LogsDialog({ exportedImages, succeeded, lines, onClose }: Props) {
  const closeRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    closeRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="logs-title" onClick={(e) => e.stopPropagation()}>
        <div className="dialog-head">
          <h2 id="logs-title">Processing logs</h2>
          <button ref={closeRef} type="button" className="icon-button" aria-label="Close logs" onClick={onClose}>
            <X size={20} aria-hidden="true" />
          </button>
        </div>
        <p className="dialog-summary">
          {exportedImages + ' ' + plural(exportedImages, 'image', 'images') + ' exported · ' + succeeded + ' files succeeded · ' +
            lines.length + ' ' + plural(lines.length, 'error', 'errors')}
        </p>
        {lines.length === 0 ? (
          <p className="dialog-empty">No processing errors.</p>
        ) : (
          lines.map((line, i) => (
            <div className="log-line" key={i}>
              {line}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
