// Settings column: heading with reset, mode-specific tools, crop position and format.
import { RotateCcw, SlidersHorizontal } from 'lucide-react';
import type { Settings as SettingsState } from '../hooks/useSettings';
import type { SavedPreset } from '../lib/types';
import { AdvancedTools } from './AdvancedTools';
import { CropPadding } from './CropPadding';
import { FormatSection } from './FormatSection';
import { PresetControls } from './PresetControls';
import { VersionList } from './VersionList';

interface Props {
  settings: SettingsState;
  isPng: boolean;
  exportRunning: boolean;
  onSavePreset: (name: string) => boolean;
  onApplyPreset: (preset: SavedPreset) => void;
}

export function Settings({ settings: s, isPng, exportRunning, onSavePreset, onApplyPreset }: Props) {
  const simple = s.mode === 'simple';
  return (
    <aside className="settings" aria-labelledby="settings-title">
      <div className="settings-head">
        <h2 id="settings-title">
          <SlidersHorizontal size={18} aria-hidden="true" /> {simple ? 'Export versions' : 'Processing tools'}
        </h2>
        <button type="button" className="icon-button" title="Reset settings" aria-label="Reset settings" disabled={exportRunning} onClick={s.reset}>
          <RotateCcw size={17} aria-hidden="true" />
        </button>
      </div>
      <fieldset className="settings-scroll" disabled={exportRunning}>
        {simple ? (
          <VersionList versionKeys={s.versionKeys} onToggle={s.toggleVersion} onAll={s.setVersionKeys} />
        ) : (
          <>
            <AdvancedTools options={s.options} operations={s.operations} isPng={isPng} onOptions={s.changeOptions} onOperation={s.setOperation} />
            <PresetControls presets={s.savedPresets} onSave={onSavePreset} onApply={onApplyPreset} />
          </>
        )}
      </fieldset>
      <fieldset className="settings-bottom" disabled={exportRunning}>
        <CropPadding options={s.options} onOptions={s.changeOptions} />
        <FormatSection options={s.options} onOptions={s.changeOptions} />
      </fieldset>
    </aside>
  );
}
