// A scriptable stand-in for the backend bridge and the shell runtime.
import { vi } from 'vitest';
import type { ImageItem, ImportResult, PreviewSet, Progress } from '../src/lib/types';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function item(n: number, name = `photo${n}.jpg`): ImageItem {
  return { id: `id-${n}`, name, title: name.replace(/\.[^.]*$/, ''), width: 4000, height: 3000, bytes: 2_000_000, thumbnail: 'data:image/png;base64,' };
}

export function previewSet(keys: string[], tag = ''): PreviewSet {
  return {
    original: null,
    variants: keys.map((key) => ({ key, preview: { url: 'data:image/webp;base64,' + tag, width: 1200, height: 900, bytes: 1024, filename: `x-${key}.webp` } })),
  };
}

export function installBridge() {
  const handlers = new Map<string, (data: unknown) => void>();
  let drop: ((x: number, y: number, paths: string[]) => void) | null = null;
  const App = {
    SelectImages: vi.fn<() => Promise<ImportResult>>(async () => ({ items: [], errors: [] })),
    ImportPaths: vi.fn<(paths: string[]) => Promise<ImportResult>>(async () => ({ items: [], errors: [] })),
    RemoveImage: vi.fn(async () => {}),
    Preview: vi.fn(),
    PreviewVariants: vi.fn<(...args: unknown[]) => Promise<PreviewSet>>(() => new Promise(() => {})),
    ChooseOutputDirectory: vi.fn(async () => '/out'),
    Export: vi.fn<(req: unknown) => Promise<unknown[]>>(async () => []),
    CancelExport: vi.fn(async () => {}),
    OpenOutputFolder: vi.fn(async () => {}),
  };
  const runtime = {
    on: (name: string, h: (data: unknown) => void) => {
      handlers.set(name, h);
      return () => handlers.delete(name);
    },
    onFileDrop: (h: (x: number, y: number, paths: string[]) => void) => {
      drop = h;
    },
    offFileDrop: () => {
      drop = null;
    },
  };
  window.pictavo = { App: App as never, runtime };
  return {
    App,
    progress: (p: Progress) => handlers.get('export-progress')?.(p),
    drop: (paths: string[]) => drop?.(0, 0, paths),
  };
}
