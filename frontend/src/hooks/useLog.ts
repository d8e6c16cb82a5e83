// The log lines, the logs dialog and the notice box.
import { useCallback, useState } from 'react';
import { failureText } from '../lib/bridge';

export function useLog() {
  const [lines, setLines] = useState<string[]>([]);
  const [notice, setNotice] = useState('');
  const [dialogOpen, setDialogOpen] = useState(false);

  const replace = useCallback((next: string[]) => setLines(next), []);
  const append = useCallback((line: string) => setLines((list) => [...list, line]), []);
  // For failures of calls nobody waits for, which would otherwise vanish.
  const report = useCallback((reason: unknown) => append(failureText(reason)), [append]);
  const clear = useCallback(() => {
    setLines([]);
    setNotice('');
  }, []);
  const openDialog = useCallback(() => setDialogOpen(true), []);
  const closeDialog = useCallback(() => setDialogOpen(false), []);

  return { lines, notice, dialogOpen, replace, append, report, clear, setNotice, openDialog, closeDialog };
}

export type Log = ReturnType<typeof useLog>;
