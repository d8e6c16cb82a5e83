// Preview scheduling: quiet period, one call in flight, stale answers dropped, suspension during export.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../src/App';
import { usePreviews } from '../src/hooks/usePreviews';
import { DEFAULT_OPTIONS, NO_OPERATIONS } from '../src/lib/options';
import type { ExportResult, ExportVariant, ImageItem, PreviewSet } from '../src/lib/types';
import { buildVariants } from '../src/lib/versions';
import { deferred, installBridge, item, previewSet } from './fakeBridge';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function startWith(mode: 'simple' | 'advance', versions: string[]) {
  localStorage.setItem('lumenfold-mode', mode);
  localStorage.setItem('lumenfold-versions', JSON.stringify(versions));
  const bridge = installBridge();
  bridge.App.SelectImages.mockResolvedValueOnce({ items: [item(1), item(2)], errors: [] });
  render(<App />);
  await act(async () => fireEvent.click(screen.getByRole('button', { name: /Add Images/ })));
  return bridge;
}

const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const titleInput = () => screen.getByRole('textbox', { name: 'Image name / metadata title' });
const exportButton = () => screen.getByRole('button', { name: /Export \d* ?files?/ });

describe('preview scheduling', () => {
  it('sends one call with the full title after five quick keystrokes', async () => {
    const bridge = await startWith('simple', ['article', 'product']);
    await wait(100);
    for (const t of ['p', 'ph', 'pho', 'phot', 'photo']) {
      fireEvent.change(titleInput(), { target: { value: t } });
      await wait(50);
    }
    expect(bridge.App.PreviewVariants).not.toHaveBeenCalled();
    expect(screen.getByText('Preparing full-size preview…')).toBeInTheDocument();
    await wait(400);
    expect(bridge.App.PreviewVariants).toHaveBeenCalledTimes(1);
    const [id, title, variants, original] = bridge.App.PreviewVariants.mock.calls[0];
    expect([id, title, original]).toEqual(['id-1', 'photo', false]);
    expect((variants as { key: string }[]).map((v) => v.key)).toEqual(['article', 'product']);
  });

  it('drops the answer of a superseded call and sends the latest request when it returns', async () => {
    const bridge = await startWith('advance', []);
    const first = deferred<PreviewSet>();
    const second = deferred<PreviewSet>();
    bridge.App.PreviewVariants.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await wait(400);
    expect(bridge.App.PreviewVariants).toHaveBeenCalledTimes(1);
    expect(bridge.App.PreviewVariants.mock.calls[0][3]).toBe(true);

    fireEvent.change(screen.getByRole('slider', { name: 'Quality' }), { target: { value: '42' } });
    await wait(400);
    expect(bridge.App.PreviewVariants).toHaveBeenCalledTimes(1);

    await act(async () => first.resolve(previewSet([''], 'first')));
    expect(screen.queryByRole('img', { name: 'Result' })).toBeNull();
    expect(bridge.App.PreviewVariants).toHaveBeenCalledTimes(2);
    const variants = bridge.App.PreviewVariants.mock.calls[1][2] as { options: { quality: number } }[];
    expect(variants[0].options.quality).toBe(42);

    await act(async () => second.resolve(previewSet([''], 'second')));
    expect(screen.getByRole('img', { name: 'Result' })).toHaveAttribute('src', 'data:image/webp;base64,second');
    expect(screen.getByText('Compare the original and processed image')).toBeInTheDocument();
  });

  it('makes no call and says so with no version ticked', async () => {
    const bridge = await startWith('simple', []);
    await wait(1000);
    expect(bridge.App.PreviewVariants).not.toHaveBeenCalled();
    expect(screen.getByText('Select at least one version to preview and export.')).toBeInTheDocument();
    expect(screen.getByText('0 versions selected')).toBeInTheDocument();
  });

  it('shows a failure, blocks export until a new request clears it', async () => {
    const bridge = await startWith('simple', ['article']);
    bridge.App.PreviewVariants.mockRejectedValueOnce('Invalid padding color');
    await wait(400);
    expect(screen.getByRole('alert')).toHaveTextContent('Invalid padding color');
    expect(exportButton()).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'JPG' }));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(exportButton()).toBeEnabled();
  });

  it('drops a pending answer when an export starts and asks again after it', async () => {
    const bridge = await startWith('simple', ['article']);
    const pending = deferred<PreviewSet>();
    bridge.App.PreviewVariants.mockReturnValueOnce(pending.promise).mockResolvedValueOnce(previewSet(['article'], 'after'));
    await wait(400);
    const exported = deferred<ExportResult[]>();
    bridge.App.Export.mockReturnValueOnce(exported.promise);
    await act(async () => fireEvent.click(exportButton()));
    await act(async () => pending.resolve(previewSet(['article'], 'stale')));
    await wait(1000);
    expect(screen.queryByRole('img', { name: 'Article' })).toBeNull();
    expect(bridge.App.PreviewVariants).toHaveBeenCalledTimes(1);

    await act(async () => exported.resolve([]));
    await wait(400);
    expect(bridge.App.PreviewVariants).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('img', { name: 'Article' })).toHaveAttribute('src', 'data:image/webp;base64,after');
  });

  it('never gives the previews of another image or other settings, not even in the render that changes them', async () => {
    const bridge = installBridge();
    bridge.App.PreviewVariants.mockResolvedValueOnce(previewSet(['article'], 'one')).mockResolvedValueOnce(previewSet(['article'], 'two'));
    const seen: [string, string | undefined, boolean][] = [];
    function Probe({ image, variants }: { image: ImageItem; variants: ExportVariant[] }) {
      const { previewSet: set, previewBusy } = usePreviews(image, variants, 'simple', false);
      seen.push([image.id, set?.variants[0]?.preview.url, previewBusy]);
      return null;
    }
    const plain = buildVariants('simple', DEFAULT_OPTIONS, NO_OPERATIONS, ['article']);
    const { rerender } = render(<Probe image={item(1)} variants={plain} />);
    expect(seen[0]).toEqual(['id-1', undefined, true]);
    await wait(400);
    expect(seen.at(-1)).toEqual(['id-1', 'data:image/webp;base64,one', false]);

    seen.length = 0;
    rerender(<Probe image={item(2)} variants={plain} />);
    expect(seen[0]).toEqual(['id-2', undefined, true]);
    await wait(400);
    expect(seen.at(-1)).toEqual(['id-2', 'data:image/webp;base64,two', false]);
    expect(seen.filter(([, url]) => url?.endsWith('one'))).toEqual([]);

    seen.length = 0;
    rerender(<Probe image={item(2)} variants={buildVariants('simple', { ...DEFAULT_OPTIONS, quality: 42 }, NO_OPERATIONS, ['article'])} />);
    expect(seen[0]).toEqual(['id-2', undefined, true]);
  });

  it('keeps the version key and extension of a long file name in view and the whole name in its tooltip', async () => {
    const bridge = await startWith('simple', ['article', 'social-share']);
    const long = 'pho-co-ha-noi-mua-thu-vang-ruc-ro-ben-ho-guom';
    const set = previewSet(['article', 'social-share']);
    set.variants.forEach((v) => (v.preview.filename = long + '-' + v.key + '.webp'));
    bridge.App.PreviewVariants.mockResolvedValueOnce(set);
    await wait(400);
    for (const [tail, key] of [['-article.webp', 'article'], ['-social-share.webp', 'social-share']]) {
      const shown = screen.getByText(tail);
      expect(shown.parentElement).toHaveAttribute('title', long + '-' + key + '.webp');
    }
  });
});


describe('picture addresses', () => {
  it('takes every picture address from the runtime, with the width it is shown at', async () => {
    const bridge = await startWith('advance', []);
    const asked: [string, number | undefined][] = [];
    const runtime = window.pictavo!.runtime!;
    runtime.pictureUrl = (url, width) => {
      asked.push([url, width]);
      return `shown:${width ?? 'own size'}:${url}`;
    };
    bridge.App.PreviewVariants.mockResolvedValue(previewSet([''], 'result'));
    // A new list row renders with the runtime in place.
    bridge.App.ImportPaths.mockResolvedValueOnce({ items: [item(3)], errors: [] });
    await act(async () => bridge.drop(['/photos/photo3.jpg']));
    await wait(400);
    const rows = [...document.querySelectorAll<HTMLImageElement>('.row-thumb')];
    expect(rows.at(-1)!.getAttribute('src')).toBe('shown:37:data:image/png;base64,');
    expect(screen.getByRole('img', { name: 'Result' })).toHaveAttribute('src', 'shown:250:data:image/webp;base64,result');

    fireEvent.click(screen.getByRole('button', { name: '100%' }));
    expect(screen.getByRole('img', { name: 'Result' })).toHaveAttribute('src', 'shown:own size:data:image/webp;base64,result');
    expect(asked.every(([url]) => url.startsWith('data:'))).toBe(true);
  });

  it('shows the data URL itself without a runtime', async () => {
    const bridge = await startWith('advance', []);
    bridge.App.PreviewVariants.mockResolvedValue(previewSet([''], 'result'));
    delete window.pictavo!.runtime;
    await wait(400);
    expect(screen.getByRole('img', { name: 'Result' })).toHaveAttribute('src', 'data:image/webp;base64,result');
    for (const row of document.querySelectorAll('.row-thumb')) expect(row).toHaveAttribute('src', 'data:image/png;base64,');
  });
});
