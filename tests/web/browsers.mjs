// The three browser engines the page is run in, each behind the same thin
// adapter, for the page's tests and its benchmark:
//   chromium  Debian's chromium, headless, driven by puppeteer-core over
//             the DevTools protocol
//   firefox   Debian's firefox-esr, headless, driven by puppeteer-core over
//             WebDriver BiDi
//   webkit    WebKitGTK's MiniBrowser, under an Xvfb display of its own,
//             driven by selenium-webdriver through Debian's WebKitWebDriver
// launch(engine, tools) starts one; its open(url) gives a fresh page with
// these, and nothing more engine-specific:
//   pick(selector, paths)       files chosen in a file input
//   pickFolder(selector, dir)   a folder chosen in a webkitdirectory input
//   dropPaths(selector, paths)  files and folders dropped on an element, as
//                               from a file manager: the engine's own drag
//                               events, with the real paths
//   evaluate(fn, ...args)       fn run in the page, its result (awaited)
//   waitFor(fn, args, bound)    until fn in the page gives a true value
//   click(selector), pressTab()
//   openAsPage(selector)        the link at selector opened as a page, as
//                               near as the driver comes to a person's
//                               middle click; { how, evaluate(fn), close() }
//   saved(name)                 the bytes of a download the browser saved
//   console()                   what the driver saw logged, page and workers
//   requests()                  every URL the browser was asked to load
//   setOffline(), screenshot(path), close()
//   resize(width, height)       the page's viewport, in CSS pixels, as near
//                               as the browser goes
//   leave()                     a reload, after a click on the page: whether
//                               the browser asked first (the question is
//                               answered "stay")
// What an engine's driver cannot do is named in browser.cannot, with the
// reason, for the tests to skip.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const ENGINES = ['chromium', 'firefox', 'webkit'];

// Where each engine's browser and driver are, as Debian installs them.
export const PROGRAMS = {
  chromium: { browser: process.env.LORVINK_CHROMIUM || '/usr/bin/chromium', package: 'chromium' },
  firefox: { browser: process.env.LORVINK_FIREFOX || '/usr/bin/firefox-esr', package: 'firefox-esr' },
  webkit: {
    browser: process.env.LORVINK_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
    driver: process.env.LORVINK_WEBKITWEBDRIVER || '/usr/bin/WebKitWebDriver',
    xvfb: '/usr/bin/Xvfb',
    package: 'webkit2gtk-driver and xvfb',
  },
};

// What is missing to run |engine|, or null.
export function missing(engine, tools) {
  const programs = PROGRAMS[engine];
  for (const program of [programs.browser, programs.driver, programs.xvfb].filter(Boolean)) {
    if (!existsSync(program)) return `${program} is missing (Debian package ${programs.package})`;
  }
  const lib = engine === 'webkit' ? 'selenium-webdriver' : 'puppeteer-core';
  if (!existsSync(path.join(tools, lib))) return `${lib} is missing (tools/install-deps.sh installs it from npm)`;
  return null;
}

// Run in the page before any script of its own (the page makes its workers
// as it loads): a record of what the tests read off the page and cannot ask
// every driver for. Every Blob given an object URL, every click on a
// download link (with |saveNothing|, its download then kept from the
// browser), every console call of the page and of its workers, every
// error nobody caught, every request the page's own policy refused, the
// workers the page makes, and the bytes of picked maps read, by the page
// and by its workers (every read of a File, or of a slice of one, through
// any of the browser's ways to read a Blob), counted here from outside the
// page's own code. Each worker the page makes runs a few lines before its
// script that count those reads and, with |workerConsole| (for a driver
// that has no console log), pass its console calls back here, through a
// port of their own. Switches in the page's address (after #, comma-separated) set
// the machine the page sees before its own script runs: "one-worker" (one
// core), "two-workers" (two cores), "no-jspi" (workers without
// WebAssembly's promise integration) and "no-locks" (no Web Locks, as over
// plain HTTP, in the page and its workers); "quick-stalls" has the page say
// after 2 s, not its own bound, that a map has made no progress. The
// record also keeps the path of each map whose result reached the page
// (answered), and holds back every message of a worker a test froze.
function instrument(workerConsole, saveNothing = false) {
  const record = {
    blobs: new Map(), downloads: [], console: [], workers: [],
    objectURLFault: null, held: null, heldFrom: null, mapBytesRead: 0, alive: 0, clicks: [], workerNames: [],
    runs: new Map(), answered: [], frozen: new Set(), frozenMessages: [],
  };
  window.lorvinkTest = record;
  const switches = location.hash.slice(1).split(',').filter(Boolean);
  if (switches.includes('quick-stalls')) record.stallBound = 2000;
  const cores = { 'one-worker': 1, 'two-workers': 2 }[switches.find((name) => /-workers?$/.test(name))];
  if (cores) Object.defineProperty(Navigator.prototype, 'hardwareConcurrency', { get: () => cores });
  if (switches.includes('no-locks')) Object.defineProperty(Navigator.prototype, 'locks', { get: () => undefined });
  const makeURL = URL.createObjectURL.bind(URL);
  URL.createObjectURL = (object) => {
    if (record.objectURLFault && record.objectURLFault(object)) throw new Error('a fault made by the test');
    const url = makeURL(object);
    record.blobs.set(url, object);
    return url;
  };
  document.addEventListener('click', (event) => {
    record.clicks.push(event.target);
    const link = event.target.closest && event.target.closest('a[download]');
    if (link) record.downloads.push({ href: link.href, name: link.download });
    if (link && saveNothing) event.preventDefault();
  }, true);
  for (const level of ['log', 'info', 'warn', 'error', 'debug', 'trace', 'dir', 'table']) {
    const real = console[level];
    console[level] = (...args) => {
      record.console.push(`page ${level}: ${args.join(' ')}`);
      real.apply(console, args);
    };
  }
  addEventListener('error', (event) => record.console.push(`page uncaught: ${event.message}`));
  addEventListener('unhandledrejection', (event) => record.console.push(`page unhandled rejection: ${event.reason}`));
  document.addEventListener('securitypolicyviolation', (event) => {
    record.console.push(`page refused by its policy: ${event.violatedDirective} ${event.blockedURI}`);
  });
  // Counts each read of a picked map or a slice of one, calling |counted|
  // with its bytes: run here and, as source, in each worker.
  const countMapReads = (counted) => {
    const fromMaps = new WeakSet();
    const isMap = (blob) => blob instanceof File || fromMaps.has(blob);
    const slice = Blob.prototype.slice;
    Blob.prototype.slice = function (...args) {
      const part = slice.apply(this, args);
      if (isMap(this)) fromMaps.add(part);
      return part;
    };
    for (const method of ['arrayBuffer', 'text', 'stream', 'bytes']) {
      const real = Blob.prototype[method];
      if (!real) continue;
      Blob.prototype[method] = function (...args) {
        if (isMap(this)) counted(this.size);
        return real.apply(this, args);
      };
    }
    for (const Reader of [self.FileReader, self.FileReaderSync]) {
      if (!Reader) continue;
      for (const method of ['readAsArrayBuffer', 'readAsBinaryString', 'readAsText', 'readAsDataURL']) {
        const real = Reader.prototype[method];
        Reader.prototype[method] = function (blob, ...args) {
          if (isMap(blob)) counted(blob.size);
          return real.call(this, blob, ...args);
        };
      }
    }
  };
  countMapReads((bytes) => {
    record.mapBytesRead += bytes;
  });
  // The lines a worker runs before its own script, put at the head of the
  // script's Blob (a worker of a page opened from a file may not import a
  // script of a Blob in Chromium).
  const prelude = (passConsole, countReads, noJspi, noLocks) => {
    let port = null;
    const early = [];
    const send = (message) => (port ? port.postMessage(message) : early.push(message));
    if (passConsole) {
      for (const level of ['log', 'info', 'warn', 'error', 'debug', 'trace', 'dir', 'table']) {
        const real = console[level];
        console[level] = (...args) => {
          send(`worker ${level}: ${args.join(' ')}`);
          real.apply(console, args);
        };
      }
    }
    countReads((bytes) => send({ mapBytesRead: bytes }));
    if (noJspi) {
      delete WebAssembly.Suspending;
      delete WebAssembly.promising;
    }
    if (noLocks) Object.defineProperty(WorkerNavigator.prototype, 'locks', { get: () => undefined });
    self.addEventListener('message', function take(event) {
      if (!event.data || !event.data.lorvinkTestPort) return;
      event.stopImmediatePropagation();
      self.removeEventListener('message', take);
      port = event.ports[0];
      for (const message of early) port.postMessage(message);
    });
  };
  const preludeSource = `(${prelude})(${workerConsole}, ${countMapReads}, ${switches.includes('no-jspi')}, ${switches.includes('no-locks')});\n`;
  const RealBlob = window.Blob;
  window.Blob = function Blob(parts = [], options = undefined) {
    const script = options && options.type === 'text/javascript';
    return new RealBlob(script ? [preludeSource, ...parts] : parts, options);
  };
  window.Blob.prototype = RealBlob.prototype;
  const RealWorker = window.Worker;
  const post = RealWorker.prototype.postMessage;
  RealWorker.prototype.postMessage = function (message, transfer) {
    if (message && message.kind === 'run') record.runs.set(message.id, message.path);
    return post.call(this, message, transfer);
  };
  window.Worker = function Worker(url, options) {
    const worker = new RealWorker(url, options);
    const channel = new MessageChannel();
    channel.port1.onmessage = (event) => {
      if (typeof event.data === 'string') record.console.push(event.data);
      else record.mapBytesRead += event.data.mapBytesRead;
    };
    worker.postMessage({ lorvinkTestPort: true }, [channel.port2]);
    record.workers.push(worker);
    record.workerNames.push(options && options.name);
    worker.addEventListener('message', (event) => {
      if (event.data && event.data.kind === 'alive') record.alive++;
    });
    // A test may hold the worker's answers back from the page a while:
    // every worker's, or only those of the worker in |heldFrom|.
    worker.addEventListener('message', (event) => {
      if (record.held && !event.lorvinkReleased && event.data && event.data.kind === 'result'
          && (!record.heldFrom || record.heldFrom === worker)) {
        event.stopImmediatePropagation();
        record.held.push([worker, event.data]);
      }
    });
    // Or every message of a worker it froze, as one whose read never
    // returns sends none.
    worker.addEventListener('message', (event) => {
      if (record.frozen.has(worker) && !event.lorvinkReleased) {
        event.stopImmediatePropagation();
        record.frozenMessages.push([worker, event.data]);
      }
    });
    worker.addEventListener('message', (event) => {
      if (event.data && event.data.kind === 'result') record.answered.push(record.runs.get(event.data.id));
    });
    return worker;
  };
  window.Worker.prototype = RealWorker.prototype;
}

// A loopback port nobody listens on, for a driver to serve on.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function until(check, bound, what) {
  const end = Date.now() + bound;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}: not within ${bound / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The environment for a browser whose own folders lie in |folder|: its
// home and the config, cache and data folders beside it, so that it writes
// nothing in the home of the user running the tests (a Downloads folder
// made at start, font and shader caches), and they go with |folder|.
function ownFolders(folder, more = {}) {
  const home = path.join(folder, 'home');
  const env = { ...process.env, HOME: home, ...more };
  for (const [name, place] of [['XDG_CONFIG_HOME', '.config'], ['XDG_CACHE_HOME', '.cache'],
                               ['XDG_DATA_HOME', '.local/share'], ['XDG_STATE_HOME', '.local/state']]) {
    env[name] = more[name] ?? path.join(home, place);
    mkdirSync(env[name], { recursive: true });
  }
  return env;
}

const CHROMIUM_FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
                        '--disable-sync', '--no-first-run', '--disable-quic'];

async function launchPuppeteer(engine, tools) {
  const puppeteer = createRequire(path.join(tools, 'x.js'))('puppeteer-core');
  const profile = mkdtempSync(path.join(tmpdir(), `lorvink-${engine}-`));
  const options = engine === 'firefox'
    ? { browser: 'firefox', executablePath: PROGRAMS.firefox.browser, headless: true, userDataDir: profile }
    : { executablePath: PROGRAMS.chromium.browser, headless: true, args: CHROMIUM_FLAGS, userDataDir: profile };
  let browser;
  try {
    browser = await puppeteer.launch({ ...options, env: ownFolders(profile), protocolTimeout: 120000 });
  } catch (error) {
    rmSync(profile, { recursive: true, force: true });  // a browser that never started leaves nothing
    throw error;
  }
  if (engine === 'firefox') {
    // Firefox saves a download in the profile, not in the user's Downloads
    // folder, which would keep it after the run.
    const downloads = path.join(profile, 'downloads');
    mkdirSync(downloads);
    await browser.connection.send('browser.setDownloadBehavior',
                                  { downloadBehavior: { type: 'allowed', destinationFolder: downloads } });
  }
  const [product, number] = (await browser.version()).split('/');
  const cannot = engine === 'firefox'
    ? {
        pickFolder: "Firefox's WebDriver BiDi sets files only: a folder is refused (NS_ERROR_FILE_IS_DIRECTORY)",
        dropPaths: 'WebDriver BiDi drops no files: input.setFiles fills a file input alone, and pointer actions drag '
                 + "only the page's own elements (puppeteer-core's drop throws UnsupportedOperation over BiDi); "
                 + "Firefox's own test hooks for a drop, reached with -remote-allow-system-access, find no drag "
                 + 'service when headless, and with a display their drop on the tab never reaches its page',
        saved: "puppeteer-core sets where a download is saved over the DevTools protocol only: Firefox's saved "
             + 'file is not reached; the bytes are read from the Blob behind the link instead',
      }
    : {};
  return {
    engine,
    version: `${product === 'firefox' ? 'Firefox' : 'Chromium'} ${number}`,
    cannot,
    pid: browser.process().pid,
    async open(url) {
      const downloads = mkdtempSync(path.join(profile, 'downloads-'));
      const context = await browser.createBrowserContext(engine === 'chromium'
        ? { downloadBehavior: { policy: 'allow', downloadPath: downloads } } : {});
      const page = await context.newPage();
      const logged = [];
      const requests = [];
      page.on('console', (message) => logged.push(`${message.type()}: ${message.text()}`));
      page.on('pageerror', (error) => logged.push(`uncaught: ${error.message}`));
      page.on('request', (request) => requests.push(request.url()));
      await page.evaluateOnNewDocument(instrument, false);
      await page.goto(url);
      return {
        pick: async (selector, paths) => (await page.$(selector)).uploadFile(...paths),
        pickFolder: async (selector, dir) => (await page.$(selector)).uploadFile(dir),
        // Chromium's own drag events over the DevTools protocol, with the
        // paths in them as a file manager gives them, at the element's
        // middle.
        dropPaths: engine === 'chromium' ? async (selector, paths) => {
          const box = await (await page.$(selector)).boundingBox();
          const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
          const data = { items: [], files: paths, dragOperationsMask: 1 };
          const session = await page.createCDPSession();
          for (const type of ['dragEnter', 'dragOver', 'drop']) await session.send('Input.dispatchDragEvent', { type, ...at, data });
          await session.detach();
        } : undefined,
        evaluate: (fn, ...args) => page.evaluate(fn, ...args),
        waitFor: (fn, args, bound) => page.waitForFunction(fn, { timeout: bound, polling: 50 }, ...args),
        click: (selector) => page.click(selector),
        pressTab: () => page.keyboard.press('Tab'),
        // Firefox opens a link marked for download in a new tab on a
        // middle click; Chromium downloads it, and opens its address in a
        // tab only from the link's menu, which no driver reaches: a new
        // tab is sent to it.
        async openAsPage(selector) {
          const href = await page.$eval(selector, (link) => link.href);
          let tab;
          let how;
          if (engine === 'firefox') {
            how = 'a middle click on the link';
            await page.click(selector, { button: 'middle' });
            tab = await until(async () => (await context.pages()).find((p) => p !== page && p.url() === href), 20000,
                              `a tab for ${href}`);
          } else {
            how = "a new tab sent to the link's address";
            tab = await context.newPage();
            await tab.goto(href);
          }
          await tab.waitForFunction(() => document.readyState === 'complete', { timeout: 20000, polling: 50 });
          return { how, evaluate: (fn, ...args) => tab.evaluate(fn, ...args), close: () => tab.close() };
        },
        // A download saved is taken away once read: Chromium saves the next
        // of the same name in its place.
        saved: engine === 'chromium' ? (name) => until(() => {
          const file = path.join(downloads, name);
          if (!existsSync(file) || existsSync(file + '.crdownload')) return false;
          const bytes = readFileSync(file);
          rmSync(file);
          return bytes;
        }, 20000, `the download ${name}`) : undefined,
        console: () => logged,
        requests: () => requests,
        setOffline: () => page.setOfflineMode(true),
        resize: (width, height) => page.setViewport({ width, height }),
        async leave() {
          // Browsers ask only on a page a person has used.
          await page.mouse.click(1, 1);
          let asked = false;
          const answer = async (dialog) => {
            if (dialog.type() !== 'beforeunload') return;
            asked = true;
            await dialog.dismiss();
          };
          page.on('dialog', answer);
          try {
            // The browser's own reload (a reload the page's script asks for
            // is not made again in Firefox once the question was answered
            // "stay"); one the question stopped never ends, and is not
            // waited for.
            let reloaded = false;
            page.reload({ timeout: 20000 }).then(() => {
              reloaded = true;
            }, () => {});
            await until(() => asked || reloaded, 20000, 'the reload, or the question before it');
            return asked;
          } finally {
            page.off('dialog', answer);
          }
        },
        async screenshot(file, width, height) {
          await page.setViewport({ width, height });
          await page.screenshot({ path: file, fullPage: true });
        },
        close: () => context.close(),
      };
    },
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Xvfb on the first free display it finds, which it names on a pipe. It
// puts its lock file and its socket in /tmp, whatever TMPDIR says, and a
// server killed leaves both there: it listens on Linux's abstract socket
// alone (which clients try first), and as root, the only user it lets,
// takes no lock.
async function startXvfb() {
  const options = ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-nolisten', 'unix',
                   ...(process.getuid() === 0 ? ['-nolock'] : [])];
  const xvfb = spawn(PROGRAMS.webkit.xvfb, options, { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let text = '';
  const display = await new Promise((resolve, reject) => {
    xvfb.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb stopped (${code}) before it had a display`)));
  });
  return { display, stop: () => xvfb.kill() };
}

// WebKitWebDriver runs no script in a page before the page's own: the page
// at |url| (a file) is opened from a copy of it in |dir| that runs the
// record first, right after the page's own security policy, under which it
// then runs as the page's scripts do, its hash added to the scripts the
// policy lets run. The page is one file: its copy works as it does.
let copies = 0;
function withRecord(url, dir) {
  const hash = new URL(url).hash;
  const source = fileURLToPath(url);
  let html = readFileSync(source, 'utf8');
  // The browser saves nothing there: MiniBrowser shows a bar for each
  // download, each taking 50 px of the page's view for good, which after
  // ten is 161 px tall; and no download it saved is reached.
  const recordSource = `(${instrument})(true, true);`;
  const recordHash = `'sha256-${createHash('sha256').update(recordSource).digest('base64')}'`;
  // (A policy that lets every inline script run needs none, and would be
  // made stricter by one.)
  if (!/script-src[^;"]*'unsafe-inline'/.test(html)) {
    html = html.replace(/(<meta http-equiv="Content-Security-Policy" content="[^"]*script-src )/i, `$1${recordHash} `);
  }
  const policy = html.match(/<meta http-equiv="Content-Security-Policy"[^>]*>/i) || html.match(/<meta charset[^>]*>/i);
  const at = policy ? policy.index + policy[0].length : 0;
  // A copy of its own for each open, so that an open of the same page with
  // other switches after the # loads it anew instead of moving within it.
  const copy = path.join(dir, `${++copies}-${path.basename(source)}`);
  writeFileSync(copy, html.slice(0, at) + `<script>${recordSource}</script>` + html.slice(at));
  return pathToFileURL(copy).href + hash;
}

async function launchWebKit(tools) {
  const require = createRequire(path.join(tools, 'x.js'));
  const { Builder, By, Capabilities } = require('selenium-webdriver');
  const xvfb = await startXvfb();
  const port = await freePort();
  // MiniBrowser saves a download in the user's download folder, or else in
  // the home folder, where it would stay after the run: here, in a folder
  // of the run's own, removed with it.
  const scratch = mkdtempSync(path.join(tmpdir(), 'lorvink-webkit-'));
  const config = path.join(scratch, 'config');
  mkdirSync(config);
  mkdirSync(path.join(scratch, 'downloads'));
  writeFileSync(path.join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${path.join(scratch, 'downloads')}"\n`);
  const driverProcess = spawn(PROGRAMS.webkit.driver, [`--port=${port}`, '--host=127.0.0.1'], {
    stdio: 'ignore',
    env: ownFolders(scratch, { DISPLAY: xvfb.display, XDG_CONFIG_HOME: config }),
  });
  let driver;
  try {
    const server = `http://127.0.0.1:${port}`;
    await until(() => fetch(server + '/status').then((r) => r.ok, () => false), 20000, 'WebKitWebDriver');
    const capabilities = new Capabilities();
    capabilities.set('browserName', 'MiniBrowser');
    capabilities.set('webkitgtk:browserOptions', { binary: PROGRAMS.webkit.browser, args: ['--automation'] });
    driver = await new Builder().usingServer(server).withCapabilities(capabilities).build();
  } catch (error) {
    driverProcess.kill();
    xvfb.stop();
    rmSync(scratch, { recursive: true, force: true });
    throw error;
  }
  const version = (await driver.getCapabilities()).get('browserVersion');
  await driver.manage().setTimeouts({ script: 120000 });
  const run = (fn, args) => driver.executeScript(`return (${fn}).apply(null, arguments);`, ...args);
  return {
    engine: 'webkit',
    version: `WebKitGTK ${version} (MiniBrowser)`,
    cannot: {
      pickFolder: "WebKitWebDriver sends a file input files only: a folder's path is taken as no file",
      dropPaths: 'WebKitWebDriver drops no files: it sets the files of a file input alone, and its pointer actions '
               + "move within the page, with nothing from outside it to drag",
      pressTab: 'WebKit moves the focus with Tab between text fields only, unless the user asks for every '
              + 'control (Safari: "Press Tab to highlight each item")',
      saved: 'WebKitWebDriver reaches no download the browser saved: the bytes are read from the Blob '
           + 'behind the link instead',
      console: 'WebKitWebDriver has no console log: only the console calls of the page and its workers are '
             + 'seen, through the record the test keeps in the page',
      requests: 'WebKitWebDriver reports no requests',
      setOffline: 'WebKitWebDriver cannot take the browser offline',
      leave: 'WebDriver answers every question before a page is left itself, unseen, and MiniBrowser needs a '
           + 'driver to load a page from a file',
    },
    pid: driverProcess.pid,
    async open(url) {
      await driver.get(withRecord(url, scratch));
      return {
        // The paths one argument each: sendKeys spreads each argument's
        // characters into a call, and thousands of paths at once overflow
        // the stack.
        pick: (selector, paths) => driver.findElement(By.css(selector))
          .sendKeys(...paths.map((file, i) => (i > 0 ? '\n' : '') + file)),
        evaluate: (fn, ...args) => run(fn, args),
        waitFor: (fn, args, bound) => driver.wait(() => run(fn, args), bound),
        click: (selector) => driver.findElement(By.css(selector)).click(),
        // MiniBrowser opens no tab on a middle click, and a new window may
        // not load the page's Blob: the page's own window follows the link,
        // its mark for download taken off.
        async openAsPage(selector) {
          const link = await driver.findElement(By.css(selector));
          const href = await run((a) => {
            a.removeAttribute('download');
            return a.href;
          }, [link]);
          await link.click();
          await driver.wait(async () => (await driver.getCurrentUrl()) === href
                                        && run(() => document.readyState === 'complete', []), 20000);
          return { how: 'the link followed in the page\'s own window', evaluate: (fn, ...args) => run(fn, args),
                   close: async () => {} };
        },
        // The window made as much larger than the viewport asked for as
        // its frame takes. (MiniBrowser's window is no narrower than its
        // toolbar: 447 px inside.)
        async resize(width, height) {
          await driver.manage().window().setRect({ width, height });
          const [innerWidth, innerHeight] = await run(() => [window.innerWidth, window.innerHeight], []);
          await driver.manage().window().setRect({ width: 2 * width - innerWidth, height: 2 * height - innerHeight });
        },
        async screenshot(file, width, height) {
          await driver.manage().window().setRect({ width, height });
          writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
        },
        close: () => driver.get('about:blank'),
      };
    },
    async close() {
      try {
        await driver.quit();
      } finally {
        driverProcess.kill();
        xvfb.stop();
        rmSync(scratch, { recursive: true, force: true });
      }
    },
  };
}

export function launch(engine, tools) {
  return engine === 'webkit' ? launchWebKit(tools) : launchPuppeteer(engine, tools);
}
