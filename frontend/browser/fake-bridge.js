// Stand-in backend for the built page in the browser: canned images, previews and an export with events.
(() => {
  const handlers = {};
  let drop = null;
  let stopped = false;

  function picture(width, height, hue, label) {
    const svg =
      `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
      `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},55%,62%)"/>` +
      `<stop offset="1" stop-color="hsl(${hue + 40},50%,32%)"/></linearGradient></defs>` +
      `<rect width="100%" height="100%" fill="url(#g)"/>` +
      `<circle cx="${width * 0.7}" cy="${height * 0.3}" r="${Math.min(width, height) * 0.12}" fill="#fff8"/>` +
      `<path d="M0 ${height} L${width * 0.35} ${height * 0.45} L${width * 0.6} ${height * 0.75} L${width * 0.8} ${height * 0.55} L${width} ${height} Z" fill="#0004"/>` +
      `<text x="50%" y="92%" font-family="sans-serif" font-size="${Math.max(12, height / 14)}" fill="#fff" text-anchor="middle">${label}</text></svg>`;
    return 'data:image/svg+xml;base64,' + btoa(svg);
  }

  const sources = [
    { name: 'harbour-morning.jpg', width: 4000, height: 3000, bytes: 3481203, hue: 200 },
    { name: 'product-shot.png', width: 1600, height: 1600, bytes: 912384, hue: 30 },
    { name: 'Portrait of a very long named editor at the studio.webp', width: 2400, height: 3600, bytes: 1572864, hue: 300 },
  ];
  let next = 0;
  const byId = {};

  function importItems(count) {
    const items = [];
    for (let i = 0; i < count; i++) {
      const s = sources[next++ % sources.length];
      const id = 'img-' + next;
      byId[id] = s;
      items.push({ id, name: s.name, title: s.name.replace(/\.[^.]*$/, ''), width: s.width, height: s.height, bytes: s.bytes, thumbnail: picture(240, (240 * s.height) / s.width, s.hue, '') });
    }
    return items;
  }

  function outputSize(s, o) {
    let w = s.width;
    let h = s.height;
    if (o.crop) {
      const r = o.cropWidth / o.cropHeight;
      if (w / h > r) w = Math.round(h * r);
      else h = Math.round(w / r);
    }
    if (o.width || o.height) {
      const f = Math.min(o.width ? o.width / w : Infinity, o.height ? o.height / h : Infinity);
      if (f < 1 || o.upscale) {
        w = Math.round(w * f);
        h = Math.round(h * f);
      }
    }
    return [w + 2 * o.padding, h + 2 * o.padding];
  }

  const slug = (t) => t.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'anh';
  const delay = (ms, v) => new Promise((res) => setTimeout(() => res(v), ms));

  const App = {
    SelectImages: () => delay(30, { items: importItems(window.__fakeImportCount ?? 3), errors: window.__fakeImportErrors ?? [] }),
    ImportPaths: (paths) => delay(30, { items: importItems(paths.length), errors: [] }),
    RemoveImage: () => delay(5),
    Preview: () => Promise.reject('Not used by the page'),
    PreviewVariants: (id, title, variants, original) => {
      const s = byId[id];
      if (!s) return Promise.reject('The image is no longer in the list');
      const set = {
        original: original ? { url: picture(s.width / 4, s.height / 4, s.hue, 'original'), width: s.width, height: s.height, bytes: 0, filename: '' } : null,
        variants: variants.map((v) => {
          const [w, h] = outputSize(s, v.options);
          const name = slug(title) + (v.key ? '-' + v.key : '') + '.' + v.options.format;
          return { key: v.key, preview: { url: picture(w, h, s.hue, v.key || 'result'), width: w, height: h, bytes: Math.round(w * h * 0.11), filename: name } };
        }),
      };
      return delay(60, set);
    },
    ChooseOutputDirectory: () => delay(5, '/home/editor/Exports'),
    Export: async (req) => {
      const results = [];
      const total = req.items.length * req.variants.length;
      stopped = false;
      for (const item of req.items) {
        for (const v of req.variants) {
          await delay(window.__fakeExportStepMs ?? 10);
          if (stopped) return results;
          const failed = window.__fakeExportFailures && results.length >= total - 2;
          const r = failed
            ? { id: item.id, path: '', bytes: 0, error: 'Unable to write file: disk full', variant: v.key }
            : { id: item.id, path: '/home/editor/Exports/' + slug(item.title) + (v.key ? '-' + v.key : '') + '.' + v.options.format, bytes: 120000, error: '', variant: v.key };
          results.push(r);
          handlers['export-progress']?.({ done: results.length, total, result: r });
        }
      }
      return results;
    },
    CancelExport: () => {
      stopped = true;
      return delay(1);
    },
    OpenOutputFolder: () => delay(1),
  };

  window.pictavo = {
    App,
    runtime: {
      on(name, handler) {
        handlers[name] = handler;
        return () => delete handlers[name];
      },
      onFileDrop(handler) {
        drop = handler;
      },
      offFileDrop() {
        drop = null;
      },
    },
  };
  window.__fakeDrop = (paths) => drop?.(10, 10, paths);
})();
