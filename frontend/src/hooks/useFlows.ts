// The image list and the import, export, removal, folder and log flows.
import { useCallback, useEffect, useRef, useState } from 'react';
import { app, failureText, subscribeDrops, subscribeProgress } from '../lib/bridge';
import { logLine } from '../lib/progress';
import type { ExportResult, ExportVariant, ImageItem, Progress } from '../lib/types';

export function useFlows() {
  const [images, setImages] = useState<ImageItem[]>([]);
  const [currentId, setCurrentId] = useState('');
  const [selectedIds, setSelectedIds] = useState<Set<string>>(() => new Set());
  const [importRunning, setImportRunning] = useState(false);
  const [exportRunning, setExportRunning] = useState(false);
  const [outputDir, setOutputDir] = useState('');
  const [notice, setNotice] = useState('');
  const [logLines, setLogLines] = useState<string[]>([]);
  const [lastProgress, setLastProgress] = useState<Progress | null>(null);
  const [results, setResults] = useState<ExportResult[]>([]);
  const [exportTotal, setExportTotal] = useState(0);
  const [lastExportDir, setLastExportDir] = useState('');
  const [logsOpen, setLogsOpen] = useState(false);

  // Guards block re-entry before the state flags of a flow have rendered.
  const importGuard = useRef(false);
  const exportGuard = useRef(false);
  // Names by id as of the last render: progress events arrive between renders.
  const names = useRef(new Map<string, string>());
  names.current = new Map(images.map((i) => [i.id, i.name]));

  const addImages = useCallback(async (paths?: string[]) => {
    if (importGuard.current || exportGuard.current) return;
    importGuard.current = true;
    setImportRunning(true);
    setLogLines([]);
    setNotice('');
    try {
      const answer = paths ? await app().ImportPaths(paths) : await app().SelectImages();
      const items = answer.items ?? [];
      setImages((list) => [...list, ...items]);
      setSelectedIds((ids) => new Set([...ids, ...items.map((i) => i.id)]));
      if (items.length > 0) setCurrentId(items[0].id);
      const errors = answer.errors ?? [];
      setLogLines(errors);
      // Nothing was added, so nothing else would show why.
      if (items.length === 0 && errors.length > 0) setLogsOpen(true);
    } catch (e) {
      setLogLines([failureText(e)]);
    } finally {
      setImportRunning(false);
      importGuard.current = false;
    }
  }, []);

  useEffect(() => subscribeDrops((paths) => void addImages(paths)), [addImages]);

  useEffect(
    () =>
      subscribeProgress((p) => {
        setLastProgress(p);
        if (p.result.error) setLogLines((lines) => [...lines, logLine(p.result, names.current)]);
        setResults((list) => [...list.filter((r) => !(r.id === p.result.id && r.variant === p.result.variant)), p.result]);
      }),
    [],
  );

  const toggleSelected = useCallback((id: string) => {
    setSelectedIds((ids) => {
      const copy = new Set(ids);
      if (copy.has(id)) copy.delete(id);
      else copy.add(id);
      return copy;
    });
  }, []);

  const selectAll = useCallback((on: boolean) => setSelectedIds(on ? new Set(images.map((i) => i.id)) : new Set()), [images]);

  const retitle = useCallback(
    (title: string) => setImages((list) => list.map((i) => (i.id === currentId ? { ...i, title } : i))),
    [currentId],
  );

  const busy = importRunning || exportRunning;

  const removeImage = useCallback(
    (id: string) => {
      if (busy) return;
      try {
        void app().RemoveImage(id).catch(() => {});
      } catch (e) {
        setLogLines([failureText(e)]);
        return;
      }
      if (id === currentId) setCurrentId(images.find((i) => i.id !== id)?.id ?? '');
      setImages((list) => list.filter((i) => i.id !== id));
      setSelectedIds((ids) => {
        const copy = new Set(ids);
        copy.delete(id);
        return copy;
      });
    },
    [busy, currentId, images],
  );

  const clearImages = useCallback(() => {
    if (busy) return;
    try {
      const bridge = app();
      for (const i of images) void bridge.RemoveImage(i.id).catch(() => {});
    } catch (e) {
      setLogLines([failureText(e)]);
      return;
    }
    setImages([]);
    setSelectedIds(new Set());
    setCurrentId('');
    setResults([]);
    setLogLines([]);
    setNotice('');
    setLastProgress(null);
    setExportTotal(0);
  }, [busy, images]);

  const startExport = useCallback(
    async (variants: ExportVariant[]) => {
      const items = images.filter((i) => selectedIds.has(i.id)).map((i) => ({ id: i.id, title: i.title }));
      const fileCount = items.length * variants.length;
      if (exportGuard.current || fileCount === 0) return;
      exportGuard.current = true;
      setLogLines([]);
      setNotice('');
      try {
        let folder = outputDir;
        if (!folder) folder = await app().ChooseOutputDirectory();
        if (!folder) return;
        setOutputDir(folder);
        setLastExportDir(folder);
        setExportTotal(fileCount);
        setExportRunning(true);
        setLastProgress(null);
        setResults([]);
        const answer = await app().Export({ items, options: variants[0].options, variants, directory: folder });
        setResults(answer);
        setLastProgress(answer.length > 0 ? { done: answer.length, total: fileCount, result: answer[answer.length - 1] } : null);
        setLogLines(answer.filter((r) => r.error).map((r) => logLine(r, names.current)));
      } catch (e) {
        setLogLines([failureText(e)]);
      } finally {
        setExportRunning(false);
        exportGuard.current = false;
      }
    },
    [images, selectedIds, outputDir],
  );

  const stopExport = useCallback(() => {
    try {
      void app().CancelExport().catch(() => {});
    } catch (e) {
      setLogLines((lines) => [...lines, failureText(e)]);
    }
    setNotice('Stopping after the current step…');
  }, []);

  const openFolder = useCallback(async () => {
    try {
      await app().OpenOutputFolder(lastExportDir);
    } catch (e) {
      setLogLines((lines) => [...lines, failureText(e)]);
      setLogsOpen(true);
    }
  }, [lastExportDir]);

  const chooseFolder = useCallback(async () => {
    try {
      const folder = await app().ChooseOutputDirectory();
      if (folder) setOutputDir(folder);
    } catch (e) {
      setLogLines([failureText(e)]);
    }
  }, []);

  return {
    images, currentId, setCurrentId, selectedIds, toggleSelected, selectAll, retitle,
    importRunning, exportRunning, busy, outputDir, notice, setNotice, logLines, lastProgress, results,
    exportTotal, lastExportDir, logsOpen, setLogsOpen,
    addImages, removeImage, clearImages, startExport, stopExport, openFolder, chooseFolder,
  };
}

export type Flows = ReturnType<typeof useFlows>;
