// Remembered settings: read rules at start, write-back, presets and reset through the page.
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App } from '../src/App';
import { DEFAULT_OPTIONS } from '../src/lib/options';
import { readMode, readOperations, readOptions, readPresets, readTheme, readVersions } from '../src/lib/storage';

function stored(key: string, value: string | null) {
  if (value === null) localStorage.removeItem(key);
  else localStorage.setItem(key, value);
}

describe('read rules', () => {
  it.each([
    [null, 'dark'],
    ['light', 'light'],
    ['Dark', 'dark'],
    ['LIGHT', 'dark'],
  ])('theme %j starts %s', (value, theme) => {
    stored('lumenfold-theme', value);
    expect(readTheme()).toBe(theme);
  });

  it.each([
    ['advance', 'advance'],
    ['advanced', 'simple'],
    [null, 'simple'],
  ])('mode %j starts %s', (value, mode) => {
    stored('lumenfold-mode', value);
    expect(readMode()).toBe(mode);
  });

  it('overlays stored options on the defaults but always centres the anchor', () => {
    stored('lumenfold-options', JSON.stringify({ quality: 55, anchor: 'top-left', format: 'jpg' }));
    expect(readOptions()).toEqual({ ...DEFAULT_OPTIONS, quality: 55, format: 'jpg' });
    stored('lumenfold-options', '{not json');
    expect(readOptions()).toEqual(DEFAULT_OPTIONS);
  });

  it.each([
    ['null', { resize: false, crop: false, background: false }],
    ['"text"', { resize: false, crop: false, background: false }],
    ['{bad', { resize: false, crop: false, background: false }],
    ['{"crop":1,"resize":true}', { resize: true, crop: true, background: false }],
  ])('operations %s', (value, ops) => {
    stored('lumenfold-operations', value);
    expect(readOperations()).toEqual(ops);
  });

  it.each([
    [null, ['article']],
    ['[]', []],
    ['{"a":1}', ['article']],
    ['oops', ['article']],
    ['["bai-viet","nope","large"]', ['article', 'large']],
    ['["chia-se","goc","portrait"]', ['social-share', 'original', 'portrait']],
  ])('versions %s', (value, keys) => {
    stored('lumenfold-versions', value);
    expect(readVersions()).toEqual(keys);
  });

  it('keeps named presets with options, at most 20', () => {
    const many = Array.from({ length: 25 }, (_, i) => ({ name: 'p' + i, options: DEFAULT_OPTIONS }));
    stored('lumenfold-presets', JSON.stringify([{ name: 1, options: {} }, { name: 'no options' }, null, ...many]));
    expect(readPresets().map((p) => p.name)).toEqual(many.slice(0, 20).map((p) => p.name));
    stored('lumenfold-presets', '{}');
    expect(readPresets()).toEqual([]);
  });
});

describe('settings on the page', () => {
  it('writes every setting back at start, migrating legacy version keys', () => {
    stored('lumenfold-versions', '["bai-viet","nope","large"]');
    stored('lumenfold-theme', 'light');
    render(<App />);
    expect(localStorage.getItem('lumenfold-versions')).toBe('["article","large"]');
    expect(localStorage.getItem('lumenfold-mode')).toBe('simple');
    expect(JSON.parse(localStorage.getItem('lumenfold-options')!)).toEqual(DEFAULT_OPTIONS);
    expect(JSON.parse(localStorage.getItem('lumenfold-operations')!)).toEqual({ resize: false, crop: false, background: false });
    expect(localStorage.getItem('lumenfold-presets')).toBeNull();
    expect(document.documentElement.dataset.theme).toBe('light');
    fireEvent.click(screen.getByRole('button', { name: 'Switch to dark theme' }));
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(localStorage.getItem('lumenfold-theme')).toBe('dark');
    expect(screen.getByRole('button', { name: 'Switch to light theme' })).toHaveTextContent('Light');
  });

  it('saves and applies an advanced preset, and reset leaves presets and mode alone', () => {
    stored('lumenfold-mode', 'advance');
    render(<App />);
    fireEvent.click(screen.getByRole('button', { name: 'Top left' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Crop' }));
    fireEvent.click(screen.getByRole('button', { name: /Save Advanced preset/ }));
    const save = screen.getByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();
    fireEvent.change(screen.getByRole('textbox', { name: 'Preset name' }), { target: { value: '  Shop  ' } });
    fireEvent.click(save);
    expect(screen.getByRole('status')).toHaveTextContent('Advanced preset saved.');
    expect(screen.queryByRole('textbox', { name: 'Preset name' })).toBeNull();
    const presets = JSON.parse(localStorage.getItem('lumenfold-presets')!);
    expect(presets).toMatchObject([{ name: 'Shop', options: { anchor: 'top-left' }, operations: { crop: true } }]);

    fireEvent.click(screen.getByRole('button', { name: 'Reset settings' }));
    expect(screen.getByRole('button', { name: 'Center center' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('checkbox', { name: 'Crop' })).not.toBeChecked();
    expect(localStorage.getItem('lumenfold-versions')).toBe('["article"]');
    expect(localStorage.getItem('lumenfold-mode')).toBe('advance');

    fireEvent.click(screen.getByRole('button', { name: 'Shop' }));
    expect(screen.getByRole('button', { name: 'Top left' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('checkbox', { name: 'Crop' })).toBeChecked();
  });

  it('marks the ratio tile that matches the ratio fields', () => {
    stored('lumenfold-mode', 'advance');
    stored('lumenfold-operations', '{"crop":true}');
    render(<App />);
    const set = (w: string, h: string) => {
      fireEvent.change(screen.getByRole('spinbutton', { name: 'Ratio width' }), { target: { value: w } });
      fireEvent.change(screen.getByRole('spinbutton', { name: 'Ratio height' }), { target: { value: h } });
    };
    set('16', '9');
    expect(screen.getByRole('button', { name: '16:9' })).toHaveAttribute('aria-pressed', 'true');
    set('32', '18');
    expect(screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent)).not.toContain('16:9');
  });
});
