// Root component: composes the page's hooks and lays out the four regions and the logs dialog.
import { useCallback, useMemo, useState } from 'react';
import { EmptyCanvas } from './components/EmptyCanvas';
import { Editor } from './components/Editor';
import { ExportBar } from './components/ExportBar';
import { ExportProgress } from './components/ExportProgress';
import { Library } from './components/Library';
import { LogsDialog } from './components/LogsDialog';
import { NameEditor } from './components/NameEditor';
import { PreviewArea } from './components/PreviewArea';
import { Settings } from './components/Settings';
import { TopBar } from './components/TopBar';
import { useExportRun } from './hooks/useExportRun';
import { useImageList } from './hooks/useImageList';
import { useLog } from './hooks/useLog';
import { usePreviews } from './hooks/usePreviews';
import { useSettings } from './hooks/useSettings';
import { progressFigures } from './lib/progress';
import type { SavedPreset } from './lib/types';
import { buildVariants } from './lib/versions';

export function App() {
  const settings = useSettings();
  const log = useLog();
  const exportRun = useExportRun(log);
  const list = useImageList(log, exportRun);
  const [pixelView, setPixelView] = useState(false);
  const { mode, options, operations, versionKeys } = settings;

  const variants = useMemo(() => buildVariants(mode, options, operations, versionKeys), [mode, options, operations, versionKeys]);
  const { current } = list;
  const isPng = current !== undefined && current.name.toLowerCase().endsWith('.png');
  const { previewSet, previewBusy, previewError } = usePreviews(current, variants, mode, exportRun.running);
  const figures = progressFigures(exportRun.lastProgress, exportRun.total, exportRun.results, exportRun.running);
  const busy = list.importRunning || exportRun.running;
  const fileCount = list.selected.length * variants.length;

  const { setNotice } = log;
  const savePreset = useCallback(
    (name: string) => {
      const saved = settings.savePreset(name);
      if (saved) setNotice('Advanced preset saved.');
      return saved;
    },
    [settings, setNotice],
  );
  const applyPreset = useCallback((p: SavedPreset) => settings.applySavedPreset(p), [settings]);

  return (
    <div className="app-shell">
      <TopBar theme={settings.theme} busy={busy} onToggleTheme={settings.toggleTheme} onChooseFolder={() => void exportRun.chooseFolder()} />
      <div className="workspace">
        <Library
          images={list.images}
          currentId={list.currentId}
          selectedIds={list.selectedIds}
          importRunning={list.importRunning}
          exportRunning={exportRun.running}
          onAdd={() => void list.addImages()}
          onSelectAll={list.selectAll}
          onToggle={list.toggleSelected}
          onOpen={list.openImage}
          onRemove={list.removeImage}
          onClear={list.clearImages}
        />
        <Editor mode={mode} exportRunning={exportRun.running} notice={log.notice} onMode={settings.setMode}>
          {current ? (
            <>
              <NameEditor
                title={current.title}
                mode={mode}
                options={options}
                disabled={exportRun.running}
                onTitle={list.retitle}
                onOptions={settings.changeOptions}
              />
              <ExportProgress
                figures={figures}
                fileTotal={exportRun.total || fileCount}
                exportRunning={exportRun.running}
                canOpenFolder={exportRun.folder !== ''}
                logCount={log.lines.length}
                onOpenFolder={() => void exportRun.openFolder()}
                onViewLogs={log.openDialog}
              />
              <PreviewArea
                image={current}
                mode={mode}
                versionKeys={versionKeys}
                previewSet={previewSet}
                previewBusy={previewBusy}
                previewError={previewError}
                pixelView={pixelView}
                onPixelView={setPixelView}
              />
            </>
          ) : (
            <EmptyCanvas busy={busy} logCount={log.lines.length} onAdd={() => void list.addImages()} onViewLogs={log.openDialog} />
          )}
        </Editor>
        <Settings settings={settings} isPng={isPng} exportRunning={exportRun.running} onSavePreset={savePreset} onApplyPreset={applyPreset} />
      </div>
      <ExportBar
        exportRunning={exportRun.running}
        busy={busy}
        done={figures.done}
        runningTotal={exportRun.lastProgress ? exportRun.lastProgress.total : fileCount}
        selectedCount={list.selected.length}
        variantCount={variants.length}
        mode={mode}
        previewFailed={previewError !== ''}
        onExport={() => void exportRun.start(list.selected, variants)}
        onStop={exportRun.stop}
      />
      {log.dialogOpen && <LogsDialog exportedImages={figures.exportedImages} succeeded={figures.succeeded} lines={log.lines} onClose={log.closeDialog} />}
    </div>
  );
}
