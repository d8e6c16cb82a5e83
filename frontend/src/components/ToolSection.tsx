// An advanced tool: a switch with title and line, and its fields while on.
import type { ReactNode } from 'react';

interface Props {
  title: string;
  line: string;
  on: boolean;
  onSwitch: (on: boolean) => void;
  children: ReactNode;
}

export function ToolSection({ title, line, on, onSwitch, children }: Props) {
  return (
    <section className="tool-section">
      <label className="tool-head">
        <input type="checkbox" aria-label={title} checked={on} onChange={(e) => onSwitch(e.target.checked)} />
        <span>
          <strong>{title}</strong>
          <span className="tool-line">{line}</span>
        </span>
      </label>
      {on && <div className="tool-body">{children}</div>}
    </section>
  );
}
