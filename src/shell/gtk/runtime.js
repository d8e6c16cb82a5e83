// Page-side runtime of the window: window.pictavo.App (the backend's methods as promises),
// window.pictavo.runtime (events, file drops). Injected before the page's own scripts.
(() => {
  'use strict';
  if (window.pictavo) return;

  const methods = [
    'SelectImages', 'ImportPaths', 'RemoveImage', 'Preview', 'PreviewVariants',
    'ChooseOutputDirectory', 'Export', 'CancelExport', 'OpenOutputFolder',
  ];
  const listeners = new Map();  // event name -> Set of handlers
  let dropHandler = null;

  // The answer travels as a fetch response body, so a large result never passes through the
  // window's main loop as script text. Rejections carry the backend's text itself.
  const call = (method, args) =>
    fetch('app://localhost/__bridge/' + method, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
      cache: 'no-store',
    }).then(
      (response) => response.text().then((text) => {
        if (!response.ok) throw text;
        const value = JSON.parse(text);
        return value === null ? undefined : value;
      }),
      (failure) => { throw String(failure && failure.message ? failure.message : failure); },
    );

  const app = {};
  for (const name of methods) app[name] = (...args) => call(name, args);

  // Handlers run one by one; one that throws does not keep the others from running.
  const report = (error) => setTimeout(() => { throw error; });

  const runtime = {
    on(name, handler) {
      if (typeof handler !== 'function') throw new TypeError('handler must be a function');
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (data) => handler(data);  // a handler subscribed twice is called twice
      listeners.get(name).add(entry);
      return () => { listeners.get(name)?.delete(entry); };
    },
    onFileDrop(handler) {
      if (typeof handler !== 'function') throw new TypeError('handler must be a function');
      dropHandler = handler;
    },
    offFileDrop() { dropHandler = null; },
  };

  // Called by the window with evaluate_javascript.
  const shell = {
    emit(name, data) {
      for (const entry of [...(listeners.get(name) ?? [])]) {
        try { entry(data); } catch (error) { report(error); }
      }
    },
    drop(x, y, paths) {
      if (!dropHandler) return;
      try { dropHandler(x, y, paths); } catch (error) { report(error); }
    },
  };

  Object.defineProperty(window, '__pictavoShell', { value: Object.freeze(shell) });
  Object.defineProperty(window, 'pictavo', {
    value: Object.freeze({ App: Object.freeze(app), runtime: Object.freeze(runtime) }),
    enumerable: true,
  });
})();
