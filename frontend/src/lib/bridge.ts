// The one way the page reaches the backend and the shell's page-side runtime.
import type { ExportRequest, ExportResult, ExportVariant, ImportResult, Options, Preview, PreviewSet, Progress } from './types';

export interface AppBridge {
  SelectImages(): Promise<ImportResult>;
  ImportPaths(paths: string[]): Promise<ImportResult>;
  RemoveImage(id: string): Promise<void>;
  Preview(id: string, options: Options, title: string): Promise<Preview>;
  PreviewVariants(id: string, title: string, variants: ExportVariant[], original: boolean): Promise<PreviewSet>;
  ChooseOutputDirectory(): Promise<string>;
  Export(request: ExportRequest): Promise<ExportResult[]>;
  CancelExport(): Promise<void>;
  OpenOutputFolder(path: string): Promise<void>;
}

export interface ShellRuntime {
  on(name: string, handler: (data: unknown) => void): () => void;
  onFileDrop(handler: (x: number, y: number, paths: string[]) => void, useDropTarget?: boolean): void;
  offFileDrop(): void;
  // The address a picture element loads to show `url` fitted into `width` pixels across, or at
  // its own size without a width; shells that have nothing better return `url` or leave this out.
  pictureUrl?(url: string, width?: number): string;
}

declare global {
  interface Window {
    pictavo?: { App?: AppBridge; runtime?: ShellRuntime };
  }
}

export const ABSENT_BRIDGE = 'Open the Tessro Pictavo desktop app to select and process local images.';

export function app(): AppBridge {
  const bridge = window.pictavo?.App;
  if (!bridge) throw new Error(ABSENT_BRIDGE);
  return bridge;
}

export function runtime(): ShellRuntime | undefined {
  return window.pictavo?.runtime;
}

// Every picture element's address comes from here; without a runtime it is the data URL itself.
export function pictureUrl(url: string, width?: number): string {
  return runtime()?.pictureUrl?.(url, width) ?? url;
}

// A thrown Error reads "Error: message"; a rejection from the backend is its plain text.
export function failureText(reason: unknown): string {
  return String(reason);
}

export function subscribeProgress(handler: (p: Progress) => void): () => void {
  const rt = runtime();
  if (!rt) return () => {};
  return rt.on('export-progress', (data) => handler(data as Progress));
}

export function subscribeDrops(handler: (paths: string[]) => void): () => void {
  const rt = runtime();
  if (!rt) return () => {};
  rt.onFileDrop((_x, _y, paths) => handler(paths), false);
  return () => rt.offFileDrop();
}
