// Advanced mode: saving the current tools as a named preset and applying saved ones.
import { useState } from 'react';
import { Save } from 'lucide-react';
import type { SavedPreset } from '../lib/types';

interface Props {
  presets: SavedPreset[];
  onSave: (name: string) => boolean;
  onApply: (preset: SavedPreset) => void;
}

export function PresetControls({ presets, onSave, onApply }: Props) {
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState('');
  const save = () => {
    if (onSave(name)) {
      setFormOpen(false);
      setName('');
    }
  };
  return (
    <section className="presets">
      <button type="button" className="button subtle" aria-expanded={formOpen} onClick={() => setFormOpen((o) => !o)}>
        <Save size={16} aria-hidden="true" /> Save Advanced preset
      </button>
      {formOpen && (
        <form
          className="preset-form"
          onSubmit={(e) => {
            e.preventDefault();
            save();
          }}
        >
          <input type="text" maxLength={60} placeholder="Preset name" aria-label="Preset name" value={name} onChange={(e) => setName(e.target.value)} />
          <button type="submit" className="button primary" disabled={!name.trim()}>
            Save
          </button>
        </form>
      )}
      {presets.length > 0 && (
        <div className="preset-list">
          {presets.map((p) => (
            <button key={p.name} type="button" className="button" onClick={() => onApply(p)}>
              {p.name}
            </button>
          ))}
        </div>
      )}
    </section>
  );
}
