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
  // Files handed over at start ("Open with") can come before the page subscribes: drops
  // without a handler wait for the next one.
  const waitingDrops = [];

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
      while (waitingDrops.length > 0 && dropHandler) shell.drop(...waitingDrops.shift());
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
      if (!dropHandler) {
        waitingDrops.push([x, y, paths]);
        return;
      }
      try { dropHandler(x, y, paths); } catch (error) { report(error); }
    },
  };

  // An <img> showing a data: URL of many MB stalls the window's main loop for a second or more
  // (the address itself travels to it). The records keep their data URLs; only what an image
  // element loads is swapped for a blob: URL of the same bytes, decoded here in the page.
  const bigDataUrl = /^data:(image\/[a-z0-9.+-]+);base64,/i;
  const kBigUrl = 1 << 20;
  const blobUrls = new Map();  // data URL -> blob URL, the most recent last
  const blobUrlOf = (value) => {
    if (typeof value !== 'string' || value.length < kBigUrl) return value;
    const match = bigDataUrl.exec(value);
    if (!match) return value;
    let url = blobUrls.get(value);
    if (url) {
      blobUrls.delete(value);
    } else {
      let binary;
      try { binary = atob(value.slice(match[0].length)); } catch { return value; }
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      url = URL.createObjectURL(new Blob([bytes], { type: match[1] }));
    }
    blobUrls.set(value, url);
    // Keep the few latest; an image already shown keeps its pixels when its URL is revoked.
    while (blobUrls.size > 16) {
      const [oldest, oldUrl] = blobUrls.entries().next().value;
      blobUrls.delete(oldest);
      URL.revokeObjectURL(oldUrl);
    }
    return url;
  };
  const srcProperty = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    ...srcProperty,
    set(value) { srcProperty.set.call(this, blobUrlOf(value)); },
  });
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (this instanceof HTMLImageElement && String(name).toLowerCase() === 'src') value = blobUrlOf(value);
    return setAttribute.call(this, name, value);
  };

  Object.defineProperty(window, '__pictavoShell', { value: Object.freeze(shell) });
  Object.defineProperty(window, 'pictavo', {
    value: Object.freeze({ App: Object.freeze(app), runtime: Object.freeze(runtime) }),
    enumerable: true,
  });
})();
