// Top bar: brand, output-folder button and theme switch.
import { FolderOpen, Images, Moon, Sun } from 'lucide-react';
import type { Theme } from '../lib/types';

interface Props {
  theme: Theme;
  busy: boolean;
  onToggleTheme: () => void;
  onChooseFolder: () => void;
}

export function TopBar({ theme, busy, onToggleTheme, onChooseFolder }: Props) {
  const dark = theme === 'dark';
  return (
    <header className="topbar">
      <div className="brand">
        <div className="brand-tile">
          <Images size={23} aria-hidden="true" />
        </div>
        <div>
          <div className="brand-name">Tessro Pictavo</div>
          <div className="brand-line">Image tools for content editors</div>
        </div>
      </div>
      <div className="topbar-actions">
        <button type="button" className="button" disabled={busy} onClick={onChooseFolder}>
          <FolderOpen size={16} aria-hidden="true" /> Output Folder
        </button>
        <button
          type="button"
          className="button theme-toggle"
          aria-label={dark ? 'Switch to light theme' : 'Switch to dark theme'}
          onClick={onToggleTheme}
        >
          {dark ? <Sun size={18} aria-hidden="true" /> : <Moon size={18} aria-hidden="true" />}
          {dark ? 'Light' : 'Dark'}
        </button>
      </div>
    </header>
  );
}
