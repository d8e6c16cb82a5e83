// Simple mode: the version checklist.
import { VERSION_KEYS, VERSION_PRESETS } from '../lib/versions';

interface Props {
  versionKeys: string[];
  onToggle: (key: string) => void;
  onAll: (keys: string[]) => void;
}

export function VersionList({ versionKeys, onToggle, onAll }: Props) {
  const all = VERSION_KEYS.every((k) => versionKeys.includes(k));
  return (
    <div className="version-list">
      <div className="version-all">
        <label className="check">
          <input
            type="checkbox"
            checked={all}
            onChange={(e) => onAll(e.target.checked ? [...versionKeys, ...VERSION_KEYS.filter((k) => !versionKeys.includes(k))] : [])}
          />{' '}
          All versions
        </label>
        <span className="version-count">{versionKeys.length + '/' + VERSION_KEYS.length}</span>
      </div>
      {VERSION_PRESETS.map((v) => {
        const on = versionKeys.includes(v.key);
        return (
          <label key={v.key} className={'version-row' + (on ? ' selected' : '')}>
            <input type="checkbox" aria-label={v.name} checked={on} onChange={() => onToggle(v.key)} />
            <span>
              <strong>{v.name}</strong>
              <span className="version-size">{v.size}</span>
            </span>
          </label>
        );
      })}
      <p className="hint">Exports use the preset size. Small images may be upscaled; fixed-size presets use the selected crop position.</p>
    </div>
  );
}
