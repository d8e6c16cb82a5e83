// Reading and writing the settings the page remembers in local storage.
import { DEFAULT_OPTIONS } from './options';
import type { Mode, Operations, Options, SavedPreset, Theme } from './types';
import { VERSION_KEYS } from './versions';

export const KEYS = {
  theme: 'lumenfold-theme',
  mode: 'lumenfold-mode',
  options: 'lumenfold-options',
  operations: 'lumenfold-operations',
  versions: 'lumenfold-versions',
  presets: 'lumenfold-presets',
} as const;

export const MAX_PRESETS = 20;

// Version keys written by earlier releases.
const LEGACY_VERSION_KEYS: Record<string, string> = {
  goc: 'original',
  'bai-viet': 'article',
  'anh-lon': 'large',
  'san-pham': 'product',
  'mang-xa-hoi': 'social-square',
  'anh-doc': 'portrait',
  'chia-se': 'social-share',
};

function parse(key: string, fallback: string): unknown {
  return JSON.parse(localStorage.getItem(key) ?? fallback);
}

export function readTheme(): Theme {
  const stored = localStorage.getItem(KEYS.theme);
  return stored === 'light' || stored === 'dark' ? stored : 'dark';
}

export function readMode(): Mode {
  return localStorage.getItem(KEYS.mode) === 'advance' ? 'advance' : 'simple';
}

export function readOptions(): Options {
  try {
    const stored = parse(KEYS.options, '{}');
    // The crop position always starts centred, whatever was stored.
    return { ...DEFAULT_OPTIONS, ...(stored as Partial<Options>), anchor: 'center' };
  } catch {
    return { ...DEFAULT_OPTIONS };
  }
}

export function readOperations(): Operations {
  try {
    const stored = parse(KEYS.operations, '{}') as Record<string, unknown> | null;
    if (stored === null || typeof stored !== 'object') throw new Error('not an object');
    return { resize: Boolean(stored.resize), crop: Boolean(stored.crop), background: Boolean(stored.background) };
  } catch {
    return { resize: false, crop: false, background: false };
  }
}

export function readVersions(): string[] {
  try {
    const stored = parse(KEYS.versions, '["article"]');
    if (!Array.isArray(stored)) return ['article'];
    const keys: string[] = [];
    for (const entry of stored) {
      const key = typeof entry === 'string' && entry in LEGACY_VERSION_KEYS ? LEGACY_VERSION_KEYS[entry] : entry;
      if (VERSION_KEYS.includes(key) && !keys.includes(key)) keys.push(key);
    }
    return keys;
  } catch {
    return ['article'];
  }
}

export function readPresets(): SavedPreset[] {
  try {
    const stored = parse(KEYS.presets, '[]');
    if (!Array.isArray(stored)) return [];
    return stored
      .filter((p): p is SavedPreset => p !== null && typeof p === 'object' && typeof p.name === 'string' && Boolean(p.options))
      .slice(0, MAX_PRESETS);
  } catch {
    return [];
  }
}

export function write(key: string, value: string): void {
  localStorage.setItem(key, value);
}
