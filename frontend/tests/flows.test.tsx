// Import, selection, removal, export with progress, stop, folder and logs flows against a fake bridge.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { App } from '../src/App';
import type { ExportResult } from '../src/lib/types';
import { deferred, installBridge, item } from './fakeBridge';

async function startWith(count: number, mode: 'simple' | 'advance' = 'simple', versions = ['article']) {
  localStorage.setItem('lumenfold-mode', mode);
  localStorage.setItem('lumenfold-versions', JSON.stringify(versions));
  const bridge = installBridge();
  const items = Array.from({ length: count }, (_, i) => item(i + 1));
  bridge.App.SelectImages.mockResolvedValueOnce({ items, errors: [] });
  render(<App />);
  await act(async () => fireEvent.click(screen.getByRole('button', { name: /Add Images/ })));
  return bridge;
}

const exportButton = () => screen.getByRole('button', { name: /Export \d* ?files?/ });
const caption = () => within(screen.getByRole('region', { name: 'Export progress' })).getByText(/files succeeded/).parentElement!;

describe('adding images', () => {
  it('appends and selects the items, makes the first current and logs refused files', async () => {
    const bridge = installBridge();
    bridge.App.SelectImages.mockResolvedValueOnce({ items: [item(1), item(2)], errors: ['bad.gif: Unsupported file type'] });
    render(<App />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Select Images' })));
    expect(screen.getByRole('checkbox', { name: 'Select photo1.jpg' })).toBeChecked();
    expect(screen.getByRole('checkbox', { name: 'Select photo2.jpg' })).toBeChecked();
    expect(screen.getByRole('checkbox', { name: 'Select all' })).toBeChecked();
    expect(screen.getByRole('textbox', { name: 'Image name / metadata title' })).toHaveValue('photo1');
    expect(screen.getByRole('button', { name: 'View Logs (1)' })).toBeInTheDocument();
    expect(screen.getByText('2 images × 1 version')).toBeInTheDocument();
    expect(exportButton()).toHaveTextContent('Export 2 files');
    expect(screen.getAllByText('4000 × 3000 · 1.91 MB')).toHaveLength(2);
  });

  it('imports dropped paths, but not while an export runs', async () => {
    const bridge = await startWith(1);
    bridge.App.ImportPaths.mockResolvedValueOnce({ items: [item(7)], errors: [] });
    await act(async () => bridge.drop(['/p/photo7.jpg']));
    expect(bridge.App.ImportPaths).toHaveBeenCalledWith(['/p/photo7.jpg']);
    expect(screen.getByRole('textbox', { name: 'Image name / metadata title' })).toHaveValue('photo7');

    bridge.App.Export.mockReturnValueOnce(new Promise(() => {}));
    await act(async () => fireEvent.click(exportButton()));
    await act(async () => bridge.drop(['/p/photo8.jpg']));
    expect(bridge.App.ImportPaths).toHaveBeenCalledTimes(1);
  });

  it('an emptied title falls back to the file name in the list only', async () => {
    await startWith(1);
    fireEvent.change(screen.getByRole('textbox', { name: 'Image name / metadata title' }), { target: { value: '' } });
    expect(screen.getByRole('textbox', { name: 'Image name / metadata title' })).toHaveValue('');
    expect(screen.getByRole('button', { name: /photo1\.jpg 4000/ })).toBeInTheDocument();
    expect(screen.getByText('anh-[version].webp')).toBeInTheDocument();
  });

  it('lists a big import a screenful first and the rest over the next frames, again after clearing', async () => {
    // Frames come only when the test says so.
    const frames = new Map<number, FrameRequestCallback>();
    let lastFrame = 0;
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((f) => (frames.set(++lastFrame, f), lastFrame));
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => void frames.delete(id));
    onTestFinished(() => {
      vi.restoreAllMocks();
    });
    const nextFrame = () =>
      act(() => {
        const due = [...frames.values()];
        frames.clear();
        for (const f of due) f(performance.now());
      });
    const rows = () => screen.queryAllByRole('checkbox', { name: /^Select photo/ }).map((r) => r.getAttribute('aria-label'));
    const names = (from: number, count: number) => Array.from({ length: count }, (_, i) => `Select photo${from + i}.jpg`);

    const bridge = await startWith(60);
    expect(rows()).toEqual(names(1, 15));
    await nextFrame();
    expect(rows()).toEqual(names(1, 40));
    await nextFrame();
    expect(rows()).toEqual(names(1, 60));

    fireEvent.click(screen.getByRole('button', { name: 'Clear images' }));
    bridge.App.SelectImages.mockResolvedValueOnce({ items: Array.from({ length: 60 }, (_, i) => item(i + 101)), errors: [] });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Add Images/ })));
    expect(rows()).toEqual(names(101, 15));
    await nextFrame();
    await nextFrame();
    expect(rows()).toEqual(names(101, 60));
  });

  it('shows the messages of an import that added nothing, and keeps them reachable from the empty list', async () => {
    const bridge = installBridge();
    bridge.App.SelectImages.mockResolvedValueOnce({
      items: [],
      errors: ['The list holds up to 200 images. Export or remove images before adding more.'],
    });
    render(<App />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Select Images' })));
    const dialog = screen.getByRole('dialog', { name: 'Processing logs' });
    expect(within(dialog).getByText(/The list holds up to 200 images/)).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close logs' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'View Logs (1)' }));
    expect(screen.getByRole('dialog', { name: 'Processing logs' })).toBeInTheDocument();
  });
});

describe('removing', () => {
  it('makes the first other image current when the current one goes', async () => {
    const bridge = await startWith(4);
    fireEvent.click(screen.getByRole('button', { name: /^photo4 / }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove photo4.jpg' }));
    expect(bridge.App.RemoveImage).toHaveBeenCalledWith('id-4');
    expect(screen.getByRole('textbox', { name: 'Image name / metadata title' })).toHaveValue('photo1');
    expect(screen.getByText('3 images × 1 version')).toBeInTheDocument();
  });

  it('fails before changing the list when the bridge is absent', async () => {
    await startWith(2);
    delete window.pictavo;
    fireEvent.click(screen.getByRole('button', { name: 'Remove photo1.jpg' }));
    expect(screen.getByRole('checkbox', { name: 'Select photo1.jpg' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'View Logs (1)' }));
    expect(screen.getByText('Error: Open the Tessro Pictavo desktop app to select and process local images.')).toBeInTheDocument();
  });

  it('clearing empties the list and the last export', async () => {
    const bridge = await startWith(2);
    fireEvent.click(screen.getByRole('button', { name: 'Clear images' }));
    expect(bridge.App.RemoveImage).toHaveBeenCalledTimes(2);
    expect(screen.getByText('Your images will appear here.')).toBeInTheDocument();
    expect(screen.getByRole('checkbox', { name: 'Select all' })).toBeDisabled();
    expect(screen.getByRole('button', { name: /Export/ })).toBeDisabled();
  });
});

describe('exporting', () => {
  const ok = (id: string, variant: string): ExportResult => ({ id, variant, path: `/out/${id}-${variant}.webp`, bytes: 10, error: '' });
  const bad = (id: string, variant: string): ExportResult => ({ id, variant, path: '', bytes: 0, error: 'Disk full' });

  it('asks for a folder once; a cancelled dialog leaves things as they were', async () => {
    const bridge = await startWith(1);
    bridge.App.ChooseOutputDirectory.mockResolvedValueOnce('');
    await act(async () => fireEvent.click(exportButton()));
    expect(bridge.App.Export).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Open Folder' })).toBeDisabled();
    await act(async () => fireEvent.click(exportButton()));
    await act(async () => fireEvent.click(exportButton()));
    expect(bridge.App.ChooseOutputDirectory).toHaveBeenCalledTimes(2);
    expect(bridge.App.Export).toHaveBeenCalledTimes(2);
    expect(bridge.App.Export.mock.calls[1][0]).toMatchObject({ directory: '/out' });
  });

  // The last two files fail in both cases.
  it.each([
    ['simple', ['article', 'product'], ['photo2.jpg / article: Disk full', 'photo2.jpg / product: Disk full'], '100% 1 image exported · 2/4 files succeeded'],
    ['advance', ['article'], ['photo1.jpg: Disk full', 'photo2.jpg: Disk full'], '100% 0 images exported · 0/2 files succeeded'],
  ] as const)('in %s mode reports progress and logs failed files', async (mode, versions, lines, summary) => {
    const bridge = await startWith(2, mode, [...versions]);
    const answer = deferred<ExportResult[]>();
    bridge.App.Export.mockReturnValueOnce(answer.promise);
    fireEvent.click(screen.getByRole('button', { name: /^photo2 / }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Image name / metadata title' }), { target: { value: 'Second' } });
    await act(async () => fireEvent.click(exportButton()));

    const request = bridge.App.Export.mock.calls[0][0] as { items: unknown; variants: { key: string }[] };
    expect(request.items).toEqual([{ id: 'id-1', title: 'photo1' }, { id: 'id-2', title: 'Second' }]);
    const keys = mode === 'simple' ? versions : [''];
    expect(request.variants.map((v) => v.key)).toEqual(keys);
    expect(Object.keys(request as object).sort()).toEqual(['directory', 'items', 'variants']);
    const total = 2 * keys.length;
    expect(screen.getByText(`Exporting 0/${total} files`)).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: 'Image name / metadata title' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Basic' })).toBeDisabled();

    const results = ['id-1', 'id-2'].flatMap((id) => keys.map((k) => ok(id, k)));
    results[total - 2] = bad(results[total - 2].id, results[total - 2].variant);
    results[total - 1] = bad(results[total - 1].id, results[total - 1].variant);
    act(() => results.forEach((r, i) => bridge.progress({ done: i + 1, total, result: r })));
    expect(screen.getByText(`Exporting ${total}/${total} files`)).toBeInTheDocument();
    expect(caption()).toHaveTextContent(' · Processing');
    expect(screen.getByRole('button', { name: 'View Logs (2)' })).toBeInTheDocument();

    await act(async () => answer.resolve(results));
    expect(caption()).toHaveTextContent(summary);
    expect(caption()).not.toHaveTextContent('Stopped');
    fireEvent.click(screen.getByRole('button', { name: 'View Logs (2)' }));
    const dialog = screen.getByRole('dialog', { name: 'Processing logs' });
    expect(within(dialog).getAllByText(/Disk full/).map((e) => e.textContent)).toEqual(lines);
  });

  it('a stopped export shows its share and " · Stopped"', async () => {
    const bridge = await startWith(3);
    const answer = deferred<ExportResult[]>();
    bridge.App.Export.mockReturnValueOnce(answer.promise);
    await act(async () => fireEvent.click(exportButton()));
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(bridge.App.CancelExport).toHaveBeenCalled();
    expect(screen.getByRole('status')).toHaveTextContent('Stopping after the current step…');
    await act(async () => answer.resolve([ok('id-1', 'article')]));
    expect(caption()).toHaveTextContent('33% 1 image exported · 1/3 files succeeded · Stopped');
    expect(screen.getByRole('progressbar', { name: 'Export progress' })).toHaveAttribute('value', '33');
  });

  it('a refused export becomes the single log line and reads as stopped', async () => {
    const bridge = await startWith(1);
    bridge.App.Export.mockRejectedValueOnce('An export is already running');
    await act(async () => fireEvent.click(exportButton()));
    expect(caption()).toHaveTextContent('0% 0 images exported · 0/1 files succeeded · Stopped');
    fireEvent.click(screen.getByRole('button', { name: 'View Logs (1)' }));
    expect(screen.getByText('An export is already running')).toBeInTheDocument();
  });

  it('a failed Open Folder appends its text and opens the logs', async () => {
    const bridge = await startWith(1);
    await act(async () => fireEvent.click(exportButton()));
    bridge.App.OpenOutputFolder.mockRejectedValueOnce('No file manager');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Open Folder' })));
    expect(bridge.App.OpenOutputFolder).toHaveBeenCalledWith('/out');
    expect(screen.getByRole('dialog')).toHaveTextContent('No file manager');
  });
});

describe('calls nobody waits for', () => {
  type Bridge = ReturnType<typeof installBridge>;
  it.each([
    [
      'removing an image',
      false,
      (b: Bridge) => {
        b.App.RemoveImage.mockRejectedValueOnce('Unknown image');
        fireEvent.click(screen.getByRole('button', { name: 'Remove photo1.jpg' }));
      },
      ['Unknown image'],
    ],
    [
      'clearing the list',
      false,
      (b: Bridge) => {
        b.App.RemoveImage.mockRejectedValueOnce('Unknown image').mockRejectedValueOnce('Permission denied');
        fireEvent.click(screen.getByRole('button', { name: 'Clear images' }));
      },
      ['Unknown image', 'Permission denied'],
    ],
    [
      'stopping',
      true,
      (b: Bridge) => {
        b.App.CancelExport.mockRejectedValueOnce('No export is running');
        fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
      },
      ['No export is running'],
    ],
  ] as const)('%s shows a failure in the logs', async (_name, exporting, fire, lines) => {
    const bridge = await startWith(2);
    bridge.App.Export.mockReturnValueOnce(new Promise(() => {}));
    if (exporting) await act(async () => fireEvent.click(exportButton()));
    await act(async () => fire(bridge));
    fireEvent.click(screen.getByRole('button', { name: `View Logs (${lines.length})` }));
    const dialog = screen.getByRole('dialog', { name: 'Processing logs' });
    expect([...dialog.querySelectorAll('.log-line')].map((e) => e.textContent)).toEqual(lines);
  });
});

describe('logs dialog', () => {
  it('focuses its close button and closes on Escape, backdrop and close, not on inner clicks', async () => {
    await startWith(1);
    const open = () => fireEvent.click(screen.getByRole('button', { name: 'View Logs' }));
    open();
    expect(screen.getByRole('button', { name: 'Close logs' })).toHaveFocus();
    expect(screen.getByText('No processing errors.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('dialog'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    open();
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
    open();
    fireEvent.click(screen.getByRole('button', { name: 'Close logs' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
