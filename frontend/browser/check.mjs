// Checks the built page in headless Chromium with a fake bridge: layout, themes, accessibility, screenshots.
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, '..', 'dist');
const artifacts = join(here, '..', 'artifacts');
const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const fakeBridge = readFileSync(join(here, 'fake-bridge.js'), 'utf8');

// The same policy the desktop shell sends with index.html.
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

let passed = 0;
let failed = 0;
function check(name, ok, detail = '') {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok || !detail ? '' : ': ' + detail}`);
}

function serve() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const assets = readdirSync(join(dist, 'assets'));
check('dist holds one script and one style sheet', assets.filter((f) => f.endsWith('.js')).length === 1 && assets.filter((f) => f.endsWith('.css')).length === 1, assets.join(', '));
check('dist holds index.html and favicon.svg', existsSync(join(dist, 'index.html')) && existsSync(join(dist, 'favicon.svg')));

mkdirSync(artifacts, { recursive: true });
const server = await serve();
const base = `http://127.0.0.1:${server.address().port}/`;
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

async function openPage({ theme = 'dark', mode = 'simple', versions = ['article', 'product', 'portrait'], width = 1600, height = 900, bridge = true, extra = '' }) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript(
    `localStorage.setItem('lumenfold-theme', ${JSON.stringify(theme)});` +
      `localStorage.setItem('lumenfold-mode', ${JSON.stringify(mode)});` +
      `localStorage.setItem('lumenfold-versions', ${JSON.stringify(JSON.stringify(versions))});` +
      extra,
  );
  if (bridge) await context.addInitScript(fakeBridge);
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(base);
  await page.getByText('Tessro Pictavo', { exact: true }).waitFor();
  return { context, page, problems };
}

async function addImages(page) {
  await page.getByRole('button', { name: 'Add Images' }).click();
  await page.getByRole('textbox', { name: 'Image name / metadata title' }).waitFor();
  await page.waitForFunction(() => !document.body.textContent.includes('Preparing full-size preview'));
  // Let the preview images decode before the picture is taken.
  await page.waitForFunction(() => [...document.images].every((i) => i.complete) && !document.querySelector('img.decoding'));
}

async function axe(page, name) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  const bad = result.violations;
  check(`${name}: no accessibility violations`, bad.length === 0, bad.map((v) => `${v.id} [${v.impact}] (${v.nodes.map((n) => n.target.join(' ')).slice(0, 8).join('; ')})`).join(', '));
}

async function shot(page, file) {
  await page.screenshot({ path: join(artifacts, file) });
}

const box = (page, selector) => page.locator(selector).first().boundingBox();

try {
  for (const theme of ['dark', 'light']) {
    // Empty page.
    {
      const { context, page, problems } = await openPage({ theme });
      check(`${theme}: document theme applied`, (await page.getAttribute('html', 'data-theme')) === theme);
      check(`${theme}: theme button names the other theme`, await page.getByRole('button', { name: theme === 'dark' ? 'Switch to light theme' : 'Switch to dark theme' }).isVisible());
      const top = await box(page, '.topbar');
      const bar = await box(page, '.export-bar');
      const lib = await box(page, '.library');
      const set = await box(page, '.settings');
      check(`${theme}: bars are 80 px and 84 px high`, top.height === 80 && bar.height === 84, `${top.height}, ${bar.height}`);
      check(`${theme}: side columns are 236 px and 326 px`, lib.width === 236 && set.width === 326, `${lib.width}, ${set.width}`);
      check(`${theme}: export bar sits at the bottom`, Math.round(bar.y + bar.height) === 900, String(bar.y + bar.height));
      await shot(page, `${theme}-empty-simple.png`);
      await axe(page, `${theme} empty`);
      check(`${theme} empty: no console errors`, problems.length === 0, problems.join(' | '));
      await context.close();
    }
    // Images in simple mode.
    {
      const { context, page, problems } = await openPage({ theme, extra: 'window.__fakeExportFailures = true;' });
      await addImages(page);
      check(`${theme}: three version cards`, (await page.locator('.version-card').count()) === 3);
      const frame = await box(page, '.image-frame');
      check(`${theme}: frames are 250 px wide`, frame.width === 250, String(frame.width));
      await shot(page, `${theme}-images-simple.png`);
      await axe(page, `${theme} images simple`);
      await page.getByRole('button', { name: /Export 9 files/ }).click();
      await page.getByRole('button', { name: 'View Logs (2)' }).waitFor();
      await page.waitForFunction(() => document.querySelector('.progress-caption')?.textContent.startsWith('100%'));
      await page.getByRole('button', { name: 'View Logs (2)' }).click();
      check(`${theme}: logs dialog takes the focus on its close button`, await page.getByRole('button', { name: 'Close logs' }).evaluate((b) => b === document.activeElement));
      await shot(page, `${theme}-logs-dialog.png`);
      await axe(page, `${theme} logs dialog`);
      await page.keyboard.press('Escape');
      check(`${theme}: Escape closes the logs`, (await page.getByRole('dialog').count()) === 0);
      await shot(page, `${theme}-after-export.png`);
      check(`${theme} images simple: no console errors`, problems.length === 0, problems.join(' | '));
      await context.close();
    }
    // Images in advanced mode, with a PNG current so every tool shows.
    {
      const { context, page, problems } = await openPage({
        theme,
        mode: 'advance',
        extra: `localStorage.setItem('lumenfold-operations', '{"resize":true,"crop":true,"background":true}');` +
          `localStorage.setItem('lumenfold-options', '{"width":1200,"cropWidth":4,"cropHeight":3,"padding":24}');`,
      });
      await addImages(page);
      await page.getByRole('button', { name: /^product-shot/ }).click();
      await page.getByRole('checkbox', { name: 'Background' }).waitFor();
      // What is measured: the frames of product-shot, each with its one picture decoded.
      await page.waitForFunction(() => {
        const frames = [...document.querySelectorAll('.comparison-grid .image-frame')];
        return frames.length === 2 && frames[0].querySelector('.frame-head span')?.textContent === '1600 × 1600 px' &&
          frames.every((f) => f.querySelectorAll('.frame-canvas img').length === 1 && f.querySelector('.frame-canvas img:not(.decoding)')?.complete);
      });
      const frames = await page.locator('.comparison-grid .frame-canvas').evaluateAll((canvases) =>
        canvases.map((c) => {
          const r = c.getBoundingClientRect();
          const i = c.querySelector('img').getBoundingClientRect();
          return { height: r.height, centred: Math.abs(i.top - r.top - (r.bottom - i.bottom)) <= 1 && Math.abs(i.left - r.left - (r.right - i.right)) <= 1 };
        }));
      check(`${theme}: Original and Result frames are as high as each other, pictures centred`,
        frames.length === 2 && frames[0].height === frames[1].height && frames.every((f) => f.centred), JSON.stringify(frames));
      await shot(page, `${theme}-images-advanced.png`);
      await axe(page, `${theme} images advanced`);
      check(`${theme} images advanced: no console errors`, problems.length === 0, problems.join(' | '));
      await context.close();
    }
  }

  const KEYS = ['original', 'article', 'large', 'product', 'social-square', 'portrait', 'social-share'];
  // Seven cards under a long title, and the notice of a stopped export: the version keys must stay
  // readable, and the notice must be in view while the grid is taller than the window.
  for (const theme of ['dark', 'light']) {
    const { context, page, problems } = await openPage({
      theme,
      versions: KEYS,
      extra: 'window.__fakeExportStepMs = 400;',
    });
    await addImages(page);
    const title = 'Pho co Ha Noi mua thu nhin tu tren cao luc binh minh';
    await page.getByRole('textbox', { name: 'Image name / metadata title' }).fill(title);
    await page.waitForFunction(() => document.querySelectorAll('.version-card .file-name').length === 7 &&
      [...document.querySelectorAll('.version-card .file-name')].every((n) => n.title.startsWith('pho-co-ha-noi-mua-thu-nhin-tu-tren-cao')));
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    const tails = await page.locator('.version-card .file-name').evaluateAll((names) =>
      names.map((n) => {
        const tail = n.querySelector('.file-name-tail').getBoundingClientRect();
        const box = n.getBoundingClientRect();
        return { name: n.title, tail: n.querySelector('.file-name-tail').textContent, inside: tail.left >= box.left - 0.5 && tail.right <= box.right + 0.5 };
      }));
    check(`${theme}: each card's file name keeps its version key and extension in view`,
      tails.every((t) => t.inside && t.name.endsWith(t.tail) && KEYS.some((k) => t.tail === `-${k}.webp`)) && new Set(tails.map((t) => t.tail)).size === 7,
      JSON.stringify(tails));
    await shot(page, `${theme}-long-title-cards.png`);
    await page.getByRole('button', { name: /Export 21 files/ }).click();
    await page.getByRole('button', { name: 'Stop' }).click();
    const notice = page.getByRole('status').filter({ hasText: 'Stopping after the current step…' });
    await notice.waitFor();
    const seen = await notice.evaluate((n) => {
      const r = n.getBoundingClientRect();
      const view = n.closest('.editor').getBoundingClientRect();
      return r.top >= view.top && r.bottom <= view.bottom && document.elementFromPoint(r.left + 20, r.top + r.height / 2)?.closest('.message') === n;
    });
    check(`${theme}: the Stop notice is in view without scrolling, above the grid`, seen);
    await shot(page, `${theme}-stop-notice.png`);
    check(`${theme} long title and stop: no console errors`, problems.length === 0, problems.join(' | '));
    await context.close();
  }

  // A narrow window.
  {
    const { context, page } = await openPage({ width: 1100 });
    await addImages(page);
    const lib = await box(page, '.library');
    const set = await box(page, '.settings');
    check('1100 px: side columns are 205 px and 300 px', lib.width === 205 && set.width === 300, `${lib.width}, ${set.width}`);
    check('1100 px: no sideways scroll', await page.evaluate(() => document.documentElement.scrollWidth <= 1100));
    await shot(page, 'dark-1100-simple.png');
    await context.close();
  }

  // No version ticked: the hint box instead of cards, in both themes.
  for (const theme of ['dark', 'light']) {
    const { context, page } = await openPage({ theme, versions: [] });
    await addImages(page);
    check(`${theme}: no-versions box shown`, await page.getByText('Select at least one version to preview and export.').isVisible());
    await axe(page, `${theme} no versions`);
    await shot(page, `${theme}-no-versions.png`);
    await context.close();
  }

  // Pixel view scrolls, the fitted view does not.
  {
    const { context, page } = await openPage({ versions: ['large'] });
    await addImages(page);
    const scrolls = () =>
      page.locator('.frame-canvas').first().evaluate((c) => [c.scrollWidth > c.clientWidth, c.scrollHeight > c.clientHeight]);
    check('fit view does not scroll', JSON.stringify(await scrolls()) === '[false,false]');
    await page.getByRole('button', { name: '100%' }).click();
    check('pixel view scrolls both ways', JSON.stringify(await scrolls()) === '[true,true]');
    await shot(page, 'dark-pixel-view.png');
    await context.close();
  }

  // Without the bridge the page still renders and says why nothing can be added.
  {
    const { context, page } = await openPage({ bridge: false });
    await page.getByRole('button', { name: 'Add Images' }).click();
    check('absent bridge: page stays usable', await page.getByText('Add images to get started').isVisible());
    await context.close();
  }
} catch (e) {
  check('browser run', false, String(e?.stack ?? e));
} finally {
  await browser.close();
  server.close();
}

console.log(`\nbrowser: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
