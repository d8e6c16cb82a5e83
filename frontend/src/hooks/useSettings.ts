// Remembered settings: theme, mode, options, operation switches, versions and saved presets.
import { useCallback, useEffect, useState } from 'react';
import { DEFAULT_OPTIONS, NO_OPERATIONS } from '../lib/options';
import { addPreset, applyPreset } from '../lib/presets';
import { KEYS, readMode, readOperations, readOptions, readPresets, readTheme, readVersions, write } from '../lib/storage';
import type { Mode, Operations, Options, SavedPreset, Theme } from '../lib/types';

export function useSettings() {
  const [theme, setTheme] = useState<Theme>(readTheme);
  const [mode, setMode] = useState<Mode>(readMode);
  const [options, setOptions] = useState<Options>(readOptions);
  const [operations, setOperations] = useState<Operations>(readOperations);
  const [versionKeys, setVersionKeys] = useState<string[]>(readVersions);
  const [savedPresets, setSavedPresets] = useState<SavedPreset[]>(readPresets);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
    write(KEYS.theme, theme);
  }, [theme]);
  useEffect(() => write(KEYS.mode, mode), [mode]);
  useEffect(() => write(KEYS.options, JSON.stringify(options)), [options]);
  useEffect(() => write(KEYS.operations, JSON.stringify(operations)), [operations]);
  useEffect(() => write(KEYS.versions, JSON.stringify(versionKeys)), [versionKeys]);

  const changeOptions = useCallback((patch: Partial<Options>) => setOptions((o) => ({ ...o, ...patch })), []);
  const setOperation = useCallback((key: keyof Operations, on: boolean) => setOperations((o) => ({ ...o, [key]: on })), []);
  const toggleVersion = useCallback(
    (key: string) => setVersionKeys((keys) => (keys.includes(key) ? keys.filter((k) => k !== key) : [...keys, key])),
    [],
  );
  const toggleTheme = useCallback(() => setTheme((t) => (t === 'dark' ? 'light' : 'dark')), []);

  const reset = useCallback(() => {
    setOptions({ ...DEFAULT_OPTIONS });
    setOperations({ ...NO_OPERATIONS });
    setVersionKeys(['article']);
  }, []);

  // Returns whether the preset was saved.
  const savePreset = useCallback(
    (name: string): boolean => {
      const list = addPreset(savedPresets, name, options, operations);
      if (!list) return false;
      setSavedPresets(list);
      write(KEYS.presets, JSON.stringify(list));
      return true;
    },
    [savedPresets, options, operations],
  );

  const applySavedPreset = useCallback((preset: SavedPreset) => {
    const applied = applyPreset(preset);
    setOptions(applied.options);
    setOperations(applied.operations);
  }, []);

  return {
    theme, toggleTheme, mode, setMode, options, changeOptions, operations, setOperation,
    versionKeys, setVersionKeys, toggleVersion, savedPresets, savePreset, applySavedPreset, reset,
  };
}

export type Settings = ReturnType<typeof useSettings>;
