// Pure rules: size text, display slug, variant building, progress figures and presets.
import { describe, expect, it } from 'vitest';
import { sizeText } from '../src/lib/format';
import { DEFAULT_OPTIONS, NO_OPERATIONS } from '../src/lib/options';
import { addPreset, applyPreset } from '../src/lib/presets';
import { logLine, progressFigures } from '../src/lib/progress';
import { displaySlug } from '../src/lib/slug';
import { buildVariants } from '../src/lib/versions';
import { fileNameHint } from '../src/components/NameEditor';
import { paddingValue } from '../src/components/CropPadding';

describe('sizeText', () => {
  it.each([
    [0, '0.0 KB'],
    [524288, '512.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.00 MB'],
    [1572864, '1.50 MB'],
  ])('%i bytes read %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));
});

describe('displaySlug', () => {
  it.each([
    ['Ảnh đẹp 2024!', 'anh-dep-2024'],
    ['ĐÀ NẴNG', 'da-nang'],
    ['COM3', 'anh-com3'],
    ['lpt0', 'lpt0'],
    ['nul', 'anh-nul'],
    ['!!!', 'anh'],
    ['', 'anh'],
    ['--a  b--', 'a-b'],
    ['a'.repeat(159) + ' b', 'a'.repeat(159)],
  ])('%j gives %j', (title, slug) => expect(displaySlug(title)).toBe(slug));

  it('predicts the simple-mode file name with its version placeholder', () => {
    expect(fileNameHint('Ảnh đẹp 2024!', 'simple', 'webp')).toBe('anh-dep-2024-[version].webp');
    expect(fileNameHint('Ảnh đẹp 2024!', 'advance', 'jpg')).toBe('anh-dep-2024.jpg');
  });
});

describe('buildVariants', () => {
  const options = { ...DEFAULT_OPTIONS, anchor: 'top-left', flatten: true, background: '#000000', upscale: false, width: 50, height: 60, crop: true, cropWidth: 16, cropHeight: 9 };

  it('keeps table order in simple mode and fixes size, crop, upscale and background', () => {
    const variants = buildVariants('simple', options, { resize: true, crop: true, background: true }, ['social-share', 'product', 'article']);
    expect(variants.map((v) => v.key)).toEqual(['article', 'product', 'social-share']);
    expect(variants[0].options).toMatchObject({ width: 1200, height: 0, crop: false, cropWidth: 1, cropHeight: 1 });
    expect(variants[1].options).toMatchObject({ width: 800, height: 800, crop: true, cropWidth: 1, cropHeight: 1 });
    expect(variants[2].options).toMatchObject({ width: 1200, height: 630, crop: true, cropWidth: 1200, cropHeight: 630 });
    for (const v of variants) expect(v.options).toMatchObject({ upscale: true, flatten: false, background: '#ffffff', anchor: 'top-left' });
  });

  it('gives no variant with no version ticked', () => {
    expect(buildVariants('simple', options, NO_OPERATIONS, [])).toEqual([]);
  });

  it('sends one unnamed variant in advanced mode with switched-off tools neutral', () => {
    const off = buildVariants('advance', { ...options, upscale: true }, NO_OPERATIONS, ['article']);
    expect(off).toHaveLength(1);
    expect(off[0].key).toBe('');
    expect(off[0].options).toMatchObject({ width: 0, height: 0, upscale: false, crop: false, flatten: false, background: '#ffffff', cropWidth: 16, anchor: 'top-left' });
    const on = buildVariants('advance', { ...options, upscale: true }, { resize: true, crop: true, background: true }, []);
    expect(on[0].options).toMatchObject({ width: 50, height: 60, upscale: true, crop: true, flatten: true, background: '#000000' });
  });
});

describe('progressFigures', () => {
  const ok = (id: string, variant = '') => ({ id, path: '/o/' + id + variant, bytes: 1, error: '', variant });
  const bad = (id: string) => ({ id, path: '', bytes: 0, error: 'boom', variant: '' });

  it('counts succeeded files and distinct images and rounds halves up', () => {
    const results = [ok('a', 'x'), ok('a', 'y'), ok('b'), bad('c')];
    const f = progressFigures({ done: 1, total: 8, result: results[0] }, 8, results, false);
    expect(f).toMatchObject({ done: 1, percent: 13, succeeded: 3, exportedImages: 2, stopped: true });
  });

  it('is not stopped while running, nor with no export, and never over 100%', () => {
    expect(progressFigures({ done: 1, total: 2, result: ok('a') }, 2, [], true).stopped).toBe(false);
    expect(progressFigures(null, 0, [], false)).toMatchObject({ percent: 0, stopped: false });
    expect(progressFigures({ done: 5, total: 4, result: ok('a') }, 4, [], false).percent).toBe(100);
  });

  it('names a log line by file name, version key and error, or by id once unlisted', () => {
    const names = new Map([['a', 'a.jpg']]);
    expect(logLine({ ...bad('a'), variant: 'product' }, names)).toBe('a.jpg / product: boom');
    expect(logLine(bad('a'), names)).toBe('a.jpg: boom');
    expect(logLine(bad('gone'), names)).toBe('gone: boom');
  });
});

describe('presets', () => {
  it('moves a re-saved name to the front, drops the 21st and refuses blank names', () => {
    let list = addPreset([], 'one', DEFAULT_OPTIONS, NO_OPERATIONS)!;
    list = addPreset(list, 'two', { ...DEFAULT_OPTIONS, quality: 5 }, NO_OPERATIONS)!;
    list = addPreset(list, '  one ', { ...DEFAULT_OPTIONS, quality: 9 }, NO_OPERATIONS)!;
    expect(list.map((p) => [p.name, p.options.quality])).toEqual([['one', 9], ['two', 5]]);
    for (let i = 0; i < 19; i++) list = addPreset(list, 'p' + i, DEFAULT_OPTIONS, NO_OPERATIONS)!;
    expect(list).toHaveLength(20);
    expect(list.at(-1)!.name).toBe('one');
    expect(addPreset(list, '   ', DEFAULT_OPTIONS, NO_OPERATIONS)).toBeNull();
  });

  it('applies the stored anchor and derives missing switches from the options', () => {
    const applied = applyPreset({ name: 'x', options: { ...DEFAULT_OPTIONS, anchor: 'top-left', height: 10, flatten: true } });
    expect(applied.options.anchor).toBe('top-left');
    expect(applied.operations).toEqual({ resize: true, crop: false, background: true });
  });
});

describe('padding field', () => {
  it.each([
    ['', 1],
    ['abc', 1],
    ['0', 1],
    ['24', 24],
    ['5000', 2000],
  ])('%j sets padding %i', (text, value) => expect(paddingValue(text)).toBe(value));
});
