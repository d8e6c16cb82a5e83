// Root component: holds the page state and lays out the four regions and the logs dialog.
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
import { useFlows } from './hooks/useFlows';
import { usePreviews } from './hooks/usePreviews';
import { useSettings } from './hooks/useSettings';
import { progressFigures } from './lib/progress';
import type { SavedPreset } from './lib/types';
import { buildVariants } from './lib/versions';

export function App() {
  const settings = useSettings();
  const flows = useFlows();
  const [pixelView, setPixelView] = useState(false);
  const { mode, options, operations, versionKeys } = settings;

  const variants = useMemo(() => buildVariants(mode, options, operations, versionKeys), [mode, options, operations, versionKeys]);
  const current = flows.images.find((i) => i.id === flows.currentId);
  const isPng = current !== undefined && current.name.toLowerCase().endsWith('.png');
  const { previewSet, previewBusy, previewError } = usePreviews(current, variants, mode, flows.exportRunning);
  const figures = progressFigures(flows.lastProgress, flows.exportTotal, flows.results, flows.exportRunning);
  const selectedCount = flows.images.filter((i) => flows.selectedIds.has(i.id)).length;
  const fileCount = selectedCount * variants.length;

  const { setNotice, setLogsOpen } = flows;
  const savePreset = useCallback(
    (name: string) => {
      const saved = settings.savePreset(name);
      if (saved) setNotice('Advanced preset saved.');
      return saved;
    },
    [settings, setNotice],
  );
  const applyPreset = useCallback((p: SavedPreset) => settings.applySavedPreset(p), [settings]);
  const closeLogs = useCallback(() => setLogsOpen(false), [setLogsOpen]);

  return (
    <div className="app-shell">
      <TopBar theme={settings.theme} busy={flows.busy} onToggleTheme={settings.toggleTheme} onChooseFolder={() => void flows.chooseFolder()} />
      <div className="workspace">
        <Library
          images={flows.images}
          currentId={flows.currentId}
          selectedIds={flows.selectedIds}
          importRunning={flows.importRunning}
          exportRunning={flows.exportRunning}
          onAdd={() => void flows.addImages()}
          onSelectAll={flows.selectAll}
          onToggle={flows.toggleSelected}
          onOpen={(id) => !flows.exportRunning && flows.setCurrentId(id)}
          onRemove={flows.removeImage}
          onClear={flows.clearImages}
        />
        <Editor mode={mode} exportRunning={flows.exportRunning} notice={flows.notice} onMode={settings.setMode}>
          {current ? (
            <>
              <NameEditor
                title={current.title}
                mode={mode}
                options={options}
                disabled={flows.exportRunning}
                onTitle={flows.retitle}
                onOptions={settings.changeOptions}
              />
              <ExportProgress
                figures={figures}
                fileTotal={flows.exportTotal || fileCount}
                exportRunning={flows.exportRunning}
                canOpenFolder={flows.lastExportDir !== ''}
                logCount={flows.logLines.length}
                onOpenFolder={() => void flows.openFolder()}
                onViewLogs={() => setLogsOpen(true)}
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
            <EmptyCanvas
              busy={flows.busy}
              logCount={flows.logLines.length}
              onAdd={() => void flows.addImages()}
              onViewLogs={() => setLogsOpen(true)}
            />
          )}
        </Editor>
        <Settings settings={settings} isPng={isPng} exportRunning={flows.exportRunning} onSavePreset={savePreset} onApplyPreset={applyPreset} />
      </div>
      <ExportBar
        exportRunning={flows.exportRunning}
        busy={flows.busy}
        done={figures.done}
        runningTotal={flows.lastProgress ? flows.lastProgress.total : fileCount}
        selectedCount={selectedCount}
        variantCount={variants.length}
        mode={mode}
        previewFailed={previewError !== ''}
        onExport={() => void flows.startExport(variants)}
        onStop={flows.stopExport}
      />
      {flows.logsOpen && <LogsDialog exportedImages={figures.exportedImages} succeeded={figures.succeeded} lines={flows.logLines} onClose={closeLogs} />}
    </div>
  );
}
