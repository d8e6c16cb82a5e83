// The image list: adding by dialog or drop, selection, the current image, titles and removal.
import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { app, failureText, subscribeDrops } from '../lib/bridge';
import type { ImageItem } from '../lib/types';
import type { ExportRunHook } from './useExportRun';
import type { Log } from './useLog';

type ExportGate = Pick<ExportRunHook, 'running' | 'isExporting' | 'clearRun'>;

export function useImageList(log: Log, exportRun: ExportGate) {
  const [images, setImages] = useState<ImageItem[]>([]);
  const [currentId, setCurrentId] = useState('');
  const [selectedIds, setSelectedIds] = useState<Set<string>>(() => new Set());
  const [importRunning, setImportRunning] = useState(false);
  // Blocks re-entry before `importRunning` has rendered.
  const guard = useRef(false);
  const { replace, report, clear, openDialog } = log;
  const { running: exportRunning, isExporting, clearRun } = exportRun;
  const busy = importRunning || exportRunning;

  const addImages = useCallback(
    async (paths?: string[]) => {
      if (guard.current || isExporting()) return;
      guard.current = true;
      setImportRunning(true);
      clear();
      try {
        const answer = paths ? await app().ImportPaths(paths) : await app().SelectImages();
        const items = answer.items ?? [];
        setImages((list) => [...list, ...items]);
        setSelectedIds((ids) => new Set([...ids, ...items.map((i) => i.id)]));
        // The editor is built after the rows are on screen, in slices between frames: built and
        // laid out with them, it held the frame that shows a shoot's rows for over 100 ms.
        if (items.length > 0) startTransition(() => setCurrentId(items[0].id));
        const errors = answer.errors ?? [];
        replace(errors);
        // Nothing was added, so nothing else would show why.
        if (items.length === 0 && errors.length > 0) openDialog();
      } catch (e) {
        replace([failureText(e)]);
      } finally {
        setImportRunning(false);
        guard.current = false;
      }
    },
    [isExporting, clear, replace, openDialog],
  );

  useEffect(() => subscribeDrops((paths) => void addImages(paths)), [addImages]);

  const openImage = useCallback(
    (id: string) => {
      if (!exportRunning) setCurrentId(id);
    },
    [exportRunning],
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

  const removeImage = useCallback(
    (id: string) => {
      if (busy) return;
      try {
        void app().RemoveImage(id).catch(report);
      } catch (e) {
        replace([failureText(e)]);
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
    [busy, currentId, images, report, replace],
  );

  const clearImages = useCallback(() => {
    if (busy) return;
    try {
      const bridge = app();
      for (const i of images) void bridge.RemoveImage(i.id).catch(report);
    } catch (e) {
      replace([failureText(e)]);
      return;
    }
    setImages([]);
    setSelectedIds(new Set());
    setCurrentId('');
    clear();
    clearRun();
  }, [busy, images, report, replace, clear, clearRun]);

  const current = images.find((i) => i.id === currentId);
  const selected = useMemo(() => images.filter((i) => selectedIds.has(i.id)), [images, selectedIds]);

  return {
    images, current, currentId, selectedIds, selected, importRunning,
    addImages, openImage, toggleSelected, selectAll, retitle, removeImage, clearImages,
  };
}
