// The states of an export run as a pure reducer: start, progress events, the answer, a failure, clearing.
import type { ExportResult, Progress } from './types';

export interface ExportRun {
  running: boolean;
  total: number; // files of the last export started
  lastProgress: Progress | null;
  results: ExportResult[];
  folder: string; // folder of the last export started
}

export type ExportRunAction =
  | { type: 'start'; folder: string; total: number }
  | { type: 'progress'; progress: Progress }
  | { type: 'finish'; results: ExportResult[] }
  | { type: 'fail' }
  | { type: 'clear' };

export const IDLE_RUN: ExportRun = { running: false, total: 0, lastProgress: null, results: [], folder: '' };

export function exportRunReducer(run: ExportRun, action: ExportRunAction): ExportRun {
  switch (action.type) {
    case 'start':
      return { running: true, total: action.total, lastProgress: null, results: [], folder: action.folder };
    case 'progress': {
      const { result } = action.progress;
      // Events come at any time; one entry per file, the latest wins.
      const others = run.results.filter((r) => !(r.id === result.id && r.variant === result.variant));
      return { ...run, lastProgress: action.progress, results: [...others, result] };
    }
    case 'finish': {
      const last = action.results.at(-1);
      const lastProgress = last ? { done: action.results.length, total: run.total, result: last } : null;
      return { ...run, running: false, lastProgress, results: action.results };
    }
    case 'fail':
      // The total stays, so a refused export reads as stopped.
      return { ...run, running: false };
    case 'clear':
      return { ...run, total: 0, lastProgress: null, results: [] };
  }
}
