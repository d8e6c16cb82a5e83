// The export figures shown in the progress panel and the logs dialog.
import type { ExportResult, Progress } from './types';

export interface ProgressFigures {
  done: number;
  percent: number;
  succeeded: number;
  exportedImages: number;
  stopped: boolean;
}

export function progressFigures(lastProgress: Progress | null, exportTotal: number, results: ExportResult[], exportRunning: boolean): ProgressFigures {
  const done = lastProgress?.done ?? 0;
  const percent = exportTotal === 0 ? 0 : Math.min(100, Math.floor((done / exportTotal) * 100 + 0.5));
  const ok = results.filter((r) => !r.error && r.path);
  return {
    done,
    percent,
    succeeded: ok.length,
    exportedImages: new Set(ok.map((r) => r.id)).size,
    stopped: !exportRunning && exportTotal !== 0 && done < exportTotal,
  };
}

export function logLine(result: ExportResult, names: Map<string, string>): string {
  const name = names.get(result.id) ?? result.id;
  return name + (result.variant ? ' / ' + result.variant : '') + ': ' + result.error;
}
