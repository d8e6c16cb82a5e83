// An export run: the output folder, the request, progress events, stopping and opening the folder.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { app, failureText, subscribeProgress } from '../lib/bridge';
import { exportRunReducer, IDLE_RUN } from '../lib/exportRun';
import { logLine } from '../lib/progress';
import type { ExportVariant, ImageItem } from '../lib/types';
import type { Log } from './useLog';

export function useExportRun(log: Log) {
  const [run, dispatch] = useReducer(exportRunReducer, IDLE_RUN);
  const [outputDir, setOutputDir] = useState('');
  // Blocks re-entry, and imports, before `running` has rendered.
  const guard = useRef(false);
  // File names of the images sent: the list cannot change while an export runs.
  const names = useRef(new Map<string, string>());
  const { replace, append, report, clear, setNotice, openDialog } = log;

  useEffect(
    () =>
      subscribeProgress((progress) => {
        dispatch({ type: 'progress', progress });
        if (progress.result.error) append(logLine(progress.result, names.current));
      }),
    [append],
  );

  const start = useCallback(
    async (selected: ImageItem[], variants: ExportVariant[]) => {
      const total = selected.length * variants.length;
      if (guard.current || total === 0) return;
      guard.current = true;
      clear();
      try {
        const folder = outputDir || (await app().ChooseOutputDirectory());
        if (!folder) return;
        setOutputDir(folder);
        names.current = new Map(selected.map((i) => [i.id, i.name]));
        dispatch({ type: 'start', folder, total });
        const items = selected.map((i) => ({ id: i.id, title: i.title }));
        const results = await app().Export({ items, variants, directory: folder });
        dispatch({ type: 'finish', results });
        replace(results.filter((r) => r.error).map((r) => logLine(r, names.current)));
      } catch (e) {
        dispatch({ type: 'fail' });
        replace([failureText(e)]);
      } finally {
        guard.current = false;
      }
    },
    [outputDir, clear, replace],
  );

  const stop = useCallback(() => {
    try {
      void app().CancelExport().catch(report);
    } catch (e) {
      report(e);
    }
    setNotice('Stopping after the current step…');
  }, [report, setNotice]);

  const openFolder = useCallback(async () => {
    try {
      await app().OpenOutputFolder(run.folder);
    } catch (e) {
      report(e);
      openDialog();
    }
  }, [run.folder, report, openDialog]);

  const chooseFolder = useCallback(async () => {
    try {
      const folder = await app().ChooseOutputDirectory();
      if (folder) setOutputDir(folder);
    } catch (e) {
      replace([failureText(e)]);
    }
  }, [replace]);

  const isExporting = useCallback(() => guard.current, []);
  const clearRun = useCallback(() => dispatch({ type: 'clear' }), []);

  return { ...run, start, stop, openFolder, chooseFolder, isExporting, clearRun };
}

export type ExportRunHook = ReturnType<typeof useExportRun>;
