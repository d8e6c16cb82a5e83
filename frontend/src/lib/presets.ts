// Saving and applying advanced presets.
import { DEFAULT_OPTIONS } from './options';
import { MAX_PRESETS } from './storage';
import type { Operations, Options, SavedPreset } from './types';

// Returns the new list, or null when the name is blank.
export function addPreset(list: SavedPreset[], name: string, options: Options, operations: Operations): SavedPreset[] | null {
  const trimmed = name.trim();
  if (!trimmed) return null;
  const preset: SavedPreset = { name: trimmed, options: { ...options }, operations: { ...operations } };
  return [preset, ...list.filter((p) => p.name !== trimmed)].slice(0, MAX_PRESETS);
}

export function applyPreset(preset: SavedPreset): { options: Options; operations: Operations } {
  const options = { ...DEFAULT_OPTIONS, ...preset.options };
  const operations = preset.operations
    ? { resize: Boolean(preset.operations.resize), crop: Boolean(preset.operations.crop), background: Boolean(preset.operations.background) }
    : { resize: options.width > 0 || options.height > 0, crop: options.crop, background: options.flatten };
  return { options, operations };
}
