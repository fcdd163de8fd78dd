// The web page, built as one file, opened from file:// in one browser
// engine (browsers.mjs) and used as a person would: maps picked with the
// buttons or dropped, results read off the page, files downloaded and
// compared byte for byte, a click made while a large map is copied, runs
// cut short on purpose, and the console and requests watched.
//   node --test web_page_test.mjs      with LORVINK_PAGE (the built page),
//   LORVINK_WEB_TOOLS (node_modules with the drivers and fflate) and
//   LORVINK_ENGINE (chromium, firefox or webkit).
// One list of cases for every engine; a case its driver cannot carry out is
// skipped there with the reason. Every wait is bounded, so a page that never
// answers fails in seconds.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launch } from './browsers.mjs';

const PAGE = process.env.LORVINK_PAGE;
const TOOLS = path.resolve(process.env.LORVINK_WEB_TOOLS);
const ENGINE = process.env.LORVINK_ENGINE || 'chromium';
const { unzipSync } = createRequire(path.join(TOOLS, 'x.js'))('fflate');
const SAMPLE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'examples', 'sample.bsp');
const BOUND = 20000;  // ms for any one thing the page is waited for
const LONG_BOUND = 120000;  // ms for a map of many MiB
const UNFINISHED = /^The page could not finish this map: .+\. Nothing shown here came from the tool\.$/;

// A BSP version 29 header whose entities entry is (offset, length), then |body|.
function bsp(lump, { version = 29, offset = 124, length = lump.length } = {}) {
  const header = Buffer.alloc(124);
  header.writeInt32LE(version, 0);
  header.writeInt32LE(offset, 4);
  header.writeInt32LE(length, 8);
  return Buffer.concat([header, lump]);
}

function lumpOf(data) {
  return data.subarray(data.readInt32LE(4), data.readInt32LE(4) + data.readInt32LE(8));
}

const sha256 = (data) => createHash('sha256').update(data).digest('hex');

// The files |archive| (a .zip's bytes) gives when extracted by Debian's
// unzip, in a UTF-8 locale as on a desktop, and by Python's zipfile: for
// each, { exit status, what it said, files: { relative path: bytes } }.
function extracted(archive) {
  const scratch = mkdtempSync(path.join(dir, 'zip-'));
  const file = path.join(scratch, 'texts.zip');
  writeFileSync(file, archive);
  // Names read as bytes, shown as UTF-8 (a byte that is not becomes U+FFFD).
  const files = (folder, prefix = '') => {
    const found = {};
    for (const name of readdirSync(folder, { encoding: 'buffer' })) {
      const entry = Buffer.concat([Buffer.from(folder), Buffer.from('/'), name]);
      if (lstatSync(entry).isDirectory()) Object.assign(found, files(entry, `${prefix}${name}/`));
      else found[prefix + name] = readFileSync(entry);
    }
    return found;
  };
  const run = (command, args, out) => {
    mkdirSync(out);
    const ran = spawnSync(command, args, { encoding: 'utf8', timeout: BOUND, env: { ...process.env, LC_ALL: 'C.UTF-8' } });
    if (ran.error) throw ran.error;
    return { status: ran.status, said: ran.stdout + ran.stderr, files: files(out) };
  };
  const got = {
    unzip: run('unzip', ['-q', file, '-d', path.join(scratch, 'unzip')], path.join(scratch, 'unzip')),
    zipfile: run('python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])', file,
                             path.join(scratch, 'zipfile')], path.join(scratch, 'zipfile')),
  };
  rmSync(scratch, { recursive: true, force: true });
  return got;
}

// Each extractor's files, checked against |expected| ({ name: bytes }): no
// other, and each with its bytes, extracted without a word.
function assertExtracted(archive, expected) {
  for (const [extractor, got] of Object.entries(extracted(archive))) {
    assert.deepEqual([got.status, got.said], [0, ''], extractor);
    assert.deepEqual(Object.keys(got.files).sort(), Object.keys(expected).sort(), extractor);
    for (const [name, bytes] of Object.entries(expected)) assert.deepEqual(got.files[name], bytes, `${extractor}: ${name}`);
  }
}

let browser;
let dir;
before(async () => {
  browser = await launch(ENGINE, TOOLS);
  if (process.env.LORVINK_VERSION_FILE) writeFileSync(process.env.LORVINK_VERSION_FILE, browser.version);
  dir = mkdtempSync(path.join(tmpdir(), 'lorvink-web-'));
});
after(async () => {
  await browser?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

function write(name, data) {
  const file = path.join(dir, name);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, data);
  return file;
}

// A file of |size| bytes that holds no data on disk: zeros when read.
function sparse(name, size) {
  const file = write(name, '');
  truncateSync(file, size);
  return file;
}

// The result of the map at |index|, once it has ended, its row scrolled
// to, as the page makes what a run came to once its row is in sight.
async function result(page, index, bound = BOUND) {
  await page.waitFor((i) => {
    const row = document.querySelectorAll('#results > li.map')[i];
    if (!row || !/\b(done|failed|left-alone)\b/.test(row.className)) return false;
    if (row.querySelector('.status, .unfinished')) return true;
    const { top, bottom } = row.getBoundingClientRect();
    if (bottom <= 0 || top >= innerHeight) row.scrollIntoView({ block: 'nearest' });
    return false;
  }, [index], bound);
  return page.evaluate((i) => {
    const row = document.querySelectorAll('#results > li.map')[i];
    const text = (selector) => (row.querySelector(selector) ? row.querySelector(selector).textContent : null);
    return {
      name: text('.name'),
      state: text('.state'),
      console: text('pre.console'),
      status: text('.status'),
      plain: text('.plain'),
      unfinished: text('.unfinished'),
      downloads: row.querySelectorAll('a.download').length,
      read: row.dataset.read === undefined ? null : Number(row.dataset.read),
    };
  }, index);
}

// Clicks |selector| through the driver until a click reaches it in the
// page, at most three times. Under load, a click through WebKitWebDriver
// has been seen to be reported done while no click reached the link it was
// aimed at (its download never came): the test then clicks again, and says
// in the log where the lost click went. A click that reached its element
// is never made again: what the page does with it is the page's.
async function clickArriving(page, selector) {
  const reached = (s, n) => window.lorvinkTest.clicks.slice(n).some((target) => target.closest?.(s) === document.querySelector(s));
  const landed = (n) => window.lorvinkTest.clicks.slice(n).map((target) => (target.outerHTML ?? String(target)).slice(0, 100));
  for (let tries = 1; ; tries++) {
    const from = await page.evaluate(() => window.lorvinkTest.clicks.length);
    await page.click(selector);
    try {
      await page.waitFor(reached, [selector, from], 5000);
      return;
    } catch (error) {
      const where = (await page.evaluate(landed, from)).join(' | ') || 'nothing in the page';
      if (tries === 3) throw new Error(`three clicks on ${selector} never reached it: they reached ${where}`);
      console.log(`the driver's click on ${selector} did not reach it (it reached ${where}); clicked again`);
    }
  }
}

// The download behind |selector|, a link or the button that makes one:
// clicked, and its bytes as the page gave them to the link (the Blob
// behind its URL), checked against the file the browser saved where the
// driver reaches it. |digest| gives only the bytes' SHA-256 and size, for a
// large file.
async function download(page, selector, options) {
  const before = await page.evaluate(() => window.lorvinkTest.downloads.length);
  await clickArriving(page, selector);
  return downloaded(page, before, options);
}

// The download after the first |before| the page made, as download()
// gives it.
async function downloaded(page, before, { digest = false } = {}) {
  await page.waitFor((n) => window.lorvinkTest.downloads.length > n, [before], BOUND);
  const got = await page.evaluate(async (n, onlyDigest) => {
    const { href, name } = window.lorvinkTest.downloads[n];
    const bytes = new Uint8Array(await window.lorvinkTest.blobs.get(href).arrayBuffer());
    if (onlyDigest) {
      const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return { name, size: bytes.length, sha256: [...hash].map((b) => b.toString(16).padStart(2, '0')).join('') };
    }
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { name, base64: btoa(text) };
  }, before, digest);
  const data = got.base64 === undefined ? undefined : Buffer.from(got.base64, 'base64');
  if (page.saved) {
    const saved = await page.saved(got.name);
    if (digest) assert.deepEqual([saved.length, sha256(saved)], [got.size, got.sha256], 'the saved download');
    else assert.deepEqual(saved, data, 'the saved download');
  }
  return { ...got, data };
}

// Nothing in the console: the driver's log where it has one, and the
// record the test keeps in the page.
async function assertQuiet(page) {
  if (page.console) assert.deepEqual(page.console(), [], 'console, as the driver saw it');
  assert.deepEqual(await page.evaluate(() => window.lorvinkTest.console), [], 'console calls and errors in the page');
}

// Until the page has learnt of the end of every worker it watched that has
// ended: no lock named after one of its workers is held or waited for (the
// workers of a page opened before it in the same window may still hold
// theirs). The page learns that a worker has ended when the worker's lock
// is let go, which WebKit does a while after terminate(): a map picked
// meanwhile is handed to the ended worker, and fails as "its worker ended"
// (seen under load, with its four workers ended).
async function endsLearned(page) {
  await page.waitFor(async () => {
    const names = new Set(window.lorvinkTest.workerNames);
    const { held, pending } = await navigator.locks.query();
    return ![...held, ...pending].some((lock) => names.has(lock.name));
  }, [], BOUND);
}

// Releases the worker answers a test held back.
function release() {
  for (const [worker, data] of window.lorvinkTest.held.splice(0)) {
    const event = new MessageEvent('message', { data });
    event.lorvinkReleased = true;
    worker.dispatchEvent(event);
  }
  window.lorvinkTest.held = null;
}

// Drops |files| ([name, bytes]) on the element |selector| as the browser
// delivers a drop of files: a DataTransfer holding them. Says whether the
// page kept the browser from its own handling (opening the file in place
// of the page).
function dropFiles(selector, files) {
  const data = new DataTransfer();
  for (const [name, bytes] of files) data.items.add(new File([new Uint8Array(bytes)], name));
  const target = document.querySelector(selector);
  const over = target.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
  const drop = target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  return { overTaken: !over, dropTaken: !drop };
}

const cases = [
  {
    name: 'the sample map, picked with the button: its size line, its lump as a download, its header and lump read',
    async run(page) {
      const data = readFileSync(SAMPLE);
      await page.pick('#pick-maps', [SAMPLE]);
      const got = await result(page, 0);
      assert.deepEqual(got, {
        name: 'sample.bsp', state: 'done',
        console: `Entities lump, size: ${data.readInt32LE(8)} offset: ${data.readInt32LE(4)}\n`,
        status: 'Exit status 0', plain: null, unfinished: null, downloads: 1, read: 124 + data.readInt32LE(8),
      });
      const file = await download(page, '#results a.download');
      assert.equal(file.name, 'sample.txt');
      assert.deepEqual(file.data, lumpOf(data));
      await clickArriving(page, '#results summary');
      await page.waitFor(() => document.querySelector('#results pre.text'), [], BOUND);
      assert.equal(await page.evaluate(() => document.querySelector('#results pre.text').textContent),
                   lumpOf(data).toString('latin1'));
      await assertQuiet(page);
    },
  },
  {
    name: 'the pickers are reached from the keyboard: the first thing Tab focuses',
    needs: ['pressTab'],
    async run(page) {
      await page.pressTab();
      assert.equal(await page.evaluate(() => document.activeElement.id), 'pick-maps');
      assert.equal(await page.evaluate(() => document.querySelector('label[for=pick-maps]').textContent), 'Choose maps…');
    },
  },
  {
    name: "the tool's own lines for bad input, only what it reads read, a map of another version left alone",
    async run(page) {
      const EOF = (at) => `Exception EInOutError in module lorvink.wasm at ${at}.\nRead beyond end of file.\n`;
      // [name, contents or sparse size, state, console, status, bytes read,
      // what the plain line under a map failed or left alone says]
      const table = [
        ['v30.bsp', bsp(Buffer.from('{}\n'), { version: 30 }), 'left alone', 'Wrong bsp version, expected 29 found 30\n',
         0, 124, /not a BSP version 29 map \(its header says version 30\)/],
        ['short.bsp', bsp(Buffer.alloc(0)).subarray(0, 100), 'failed', EOF('00000050'), 1, 100, /shorter than the header/],
        ['empty.bsp', Buffer.alloc(0), 'failed', EOF('00000050'), 1, 0, /shorter than the header/],
        ['past.bsp', bsp(Buffer.from('{}'), { length: 1000 }), 'failed',
         'Entities lump, size: 1000 offset: 124\n' + EOF('000000A0'), 1, 126, /ends before the lump .* cut short/],
        // A file of 1 GiB that is no map: refused after its header.
        ['huge.bin', 1 << 30, 'left alone', 'Wrong bsp version, expected 29 found 0\n', 0, 124, /says version 0\)/],
        // Bytes past the lump are never read.
        ['trailing.bsp', Buffer.concat([bsp(Buffer.from('{ x }')), Buffer.alloc(4096, 7)]), 'done',
         'Entities lump, size: 5 offset: 124\n', 0, 129, null],
        // A map whose text would be written over it.
        ['notes.txt', bsp(Buffer.from('{ n }')), 'failed',
         'Entities lump, size: 5 offset: 124\nException EInOutError in module lorvink.wasm at 000000D0.\nFile access denied.\n',
         1, 129, /written over the map itself/],
        // A lump said to start before the file does.
        ['before.bsp', bsp(Buffer.from('{ b }'), { offset: -4 }), 'failed',
         'Entities lump, size: 5 offset: -4\nException EInOutError in module lorvink.wasm at 00000090.\nI/O error 131.\n',
         1, 124, /before the start of the file/],
      ];
      const files = table.map(([name, data]) => (typeof data === 'number' ? sparse(name, data) : write(name, data)));
      await page.pick('#pick-maps', files);
      for (const [index, [name, , state, text, status, read, plain]] of table.entries()) {
        const got = await result(page, index);
        assert.deepEqual([got.state, got.console, got.status, got.downloads, got.read],
                         [state, text, `Exit status ${status}`, state === 'done' ? 1 : 0, read], name);
        if (plain) assert.match(got.plain ?? '', plain, name);
        else assert.equal(got.plain, null, name);
      }
      // Counted from outside the page's code, by the page and its workers
      // together: not a byte more than the tool read.
      assert.equal(await page.evaluate(() => window.lorvinkTest.mapBytesRead),
                   table.reduce((sum, [, , , , , read]) => sum + read, 0));
    },
  },
  {
    name: "a map deleted after it was picked: the tool's I/O error in every engine, and a plain line",
    async run(page, open) {
      // (A map changed in place after the pick is read as it was picked by
      // one engine and refused by another: only its deletion is a failed
      // read in all three.)
      // The map waits in line until its file has gone: its one worker holds
      // as many maps as it takes, whose results are held back. (Where the
      // page reads a map for its worker, it reads the map's start as it
      // hands it over.)
      const tab = await open('#one-worker');
      const ahead = Array.from({ length: 4 }, (_, i) => write(`ahead${i}.bsp`, bsp(Buffer.from(`{ ${i} }`))));
      const file = write('gone.bsp', bsp(Buffer.from('{ gone }')));
      await tab.evaluate(() => {
        window.lorvinkTest.held = [];
      });
      await tab.pick('#pick-maps', [...ahead, file]);
      await tab.waitFor(() => window.lorvinkTest.held.length === 4, [], BOUND);
      assert.deepEqual(await tab.evaluate(() => [...window.lorvinkTest.runs.values()]), ahead.map((m) => path.basename(m)),
                       'the maps handed to the worker');
      rmSync(file);
      await tab.evaluate(release);
      const got = await result(tab, 4);
      assert.deepEqual([got.state, got.status, got.downloads], ['failed', 'Exit status 1', 0], got.console ?? got.unfinished);
      assert.match(got.console, /^Exception EInOutError in module lorvink\.wasm at 00000050\.\nI\/O error 1117\.\n$/);
      assert.match(got.plain, /changed or went away after it was picked/);
      await tab.close();
    },
  },
  {
    name: 'a folder of maps, capitalised extensions among them, two named alike, one named ..\\..\\evil.bsp: their results and a .zip of their lumps',
    needs: ['pickFolder'],
    async run(page) {
      // [the map's path, its lump, its text's name in the .zip]. Chromium's
      // pick names the last ../../evil.bsp: the tool is given it in a
      // folder of its own, and writes nothing outside the map's folder.
      const maps = [
        ['maps/a/e1m1.bsp', '{\n"classname" "a"\n}\n', 'maps/a/e1m1.txt'],
        ['maps/b/e1m1.BSP', '{\n"classname" "b"\n}\n', 'maps/b/e1m1.txt'],
        ['maps/e1m2.Bsp', '{\n"classname" "c"\n}\n', 'maps/e1m2.txt'],
        ['maps/..\\..\\evil.bsp', '{\n"classname" "d"\n}\n', 'maps/_/_/evil.txt'],
      ];
      for (const [name, lump] of maps) write(name, bsp(Buffer.from(lump)));
      write('maps/readme.txt', 'not a map');
      await page.pickFolder('#pick-folder', path.join(dir, 'maps'));
      await page.waitFor((n) => document.querySelectorAll('#results > li.map').length === n, [maps.length], BOUND);
      for (let i = 0; i < maps.length; i++) {
        const got = await result(page, i);
        assert.deepEqual([got.state, got.downloads], ['done', 1], got.console ?? got.unfinished);
      }
      const archive = await download(page, '#download-all');
      assert.equal(archive.name, 'lorvink-texts.zip');
      const entries = unzipSync(archive.data);
      assert.deepEqual(Object.keys(entries).sort(), maps.map(([, , text]) => text).sort());
      for (const [, lump, text] of maps) assert.deepEqual(Buffer.from(entries[text]), Buffer.from(lump), text);
    },
  },
  {
    name: 'a folder holding no map says so',
    needs: ['pickFolder'],
    async run(page) {
      write('nomaps/readme.txt', 'not a map');
      write('nomaps/sub/e1m1.bsp.bak', 'not a map either');
      await page.pickFolder('#pick-folder', path.join(dir, 'nomaps'));
      await page.waitFor(() => document.querySelector('#results > li.note'), [], BOUND);
      const seen = await page.evaluate(() => ({
        note: document.querySelector('#results > li.note').textContent,
        maps: document.querySelectorAll('#results > li.map').length,
        announced: document.getElementById('announcer').textContent,
      }));
      assert.deepEqual(seen, { note: 'No map in nomaps: no file there ends in .bsp.', maps: 0, announced: seen.note });
    },
  },
  {
    name: 'maps dropped anywhere on the page are taken, and the page stays',
    async run(page) {
      const maps = [['one.bsp', bsp(Buffer.from('{ one }'))], ['two.BSP', bsp(Buffer.from('{ two }'))]];
      // Dropped on the heading, far from the drop zone, then on a result.
      const first = await page.evaluate(dropFiles, 'h1', [[maps[0][0], [...maps[0][1]]]]);
      assert.deepEqual(first, { overTaken: true, dropTaken: true });
      await result(page, 0);
      const top = () => document.querySelector('#results > li').getBoundingClientRect().top + scrollY;
      const before = await page.evaluate(top);
      const second = await page.evaluate(dropFiles, '#results > li', [[maps[1][0], [...maps[1][1]]]]);
      assert.deepEqual(second, { overTaken: true, dropTaken: true });
      // The second text brings the .zip button: a result already shown
      // stays where it was, so a click aimed at its link lands there.
      await result(page, 1);
      assert.equal(await page.evaluate(top), before, 'the first result moved');
      for (const [index, [name, data]] of maps.entries()) {
        const got = await result(page, index);
        assert.equal(got.name, name);
        const file = await download(page, `#results > li:nth-child(${index + 1}) a.download`);
        assert.deepEqual(file.data, lumpOf(data), name);
      }
      assert.match(await page.evaluate(() => location.href), /\.html$/);
    },
  },
  {
    name: 'folders dropped: maps found at any depth and in any case, a folder holding none noted',
    async run(page) {
      // The entries a drop of two folders gives (webkitGetAsEntry), read a
      // few at a time as browsers list a large folder: made up, beside the
      // real drops below, for the engines whose drivers drop no files.
      const listed = await page.evaluate(() => {
        const file = (fullPath, text) => ({
          isFile: true, isDirectory: false, name: fullPath.split('/').pop(), fullPath,
          file: (done) => done(new File([text], fullPath.split('/').pop())),
        });
        const folder = (fullPath, children) => ({
          isFile: false, isDirectory: true, name: fullPath.split('/').pop(), fullPath,
          createReader() {
            let at = 0;
            return { readEntries: (done) => setTimeout(() => done(children.slice(at, (at += 2)))) };
          },
        });
        const bsp = (text) => {
          const header = new DataView(new ArrayBuffer(124));
          header.setInt32(0, 29, true);
          header.setInt32(4, 124, true);
          header.setInt32(8, text.length, true);
          return new Blob([header, text]);
        };
        const maps = folder('/maps', [
          file('/maps/readme.txt', 'no map'),
          file('/maps/e1m1.BSP', bsp('{ a }')),
          folder('/maps/deep', [folder('/maps/deep/er', [file('/maps/deep/er/e1m2.Bsp', bsp('{ b }'))])]),
          file('/maps/e1m3.bsp', bsp('{ c }')),
        ]);
        const empty = folder('/empty', [file('/empty/notes.txt', 'no map')]);
        const bare = folder('/bare', []);
        const event = new Event('drop', { bubbles: true, cancelable: true });
        const items = [maps, empty, bare].map((entry) => ({ kind: 'file', webkitGetAsEntry: () => entry }));
        Object.defineProperty(event, 'dataTransfer', { value: { items, files: [] } });
        return !document.querySelector('#drop').dispatchEvent(event);
      });
      assert.ok(listed, 'the drop was taken');
      await page.waitFor(() => document.querySelectorAll('#results > li.map').length === 3 &&
                               document.querySelector('#results > li.note'), [], BOUND);
      const names = [];
      for (let i = 0; i < 3; i++) {
        const got = await result(page, i);
        assert.equal(got.state, 'done', got.name);
        names.push(got.name);
      }
      assert.deepEqual(names, ['maps/e1m1.BSP', 'maps/deep/er/e1m2.Bsp', 'maps/e1m3.bsp']);
      // One note for the folders that hold none, not one each.
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#results > li.note')].map((n) => n.textContent)),
                       ['No map in empty, bare: no file there ends in .bsp.']);
    },
  },
  {
    name: "the live region announces a run's start, its failures and its end, not each map nor the console text",
    async run(page) {
      // Each announcement a line of its own, added to the log and left
      // there for a screen reader to read out after the next.
      await page.evaluate(() => {
        window.announced = [];
        window.unsaid = [];
        const region = document.getElementById('announcer');
        new MutationObserver((changes) => {
          for (const change of changes) {
            for (const added of change.addedNodes) window.announced.push(added.textContent);
            for (const removed of change.removedNodes) window.unsaid.push(removed.textContent);
          }
        }).observe(region, { childList: true, subtree: true, characterData: true });
      });
      const ends = (n) => window.announced.filter((line) => line.startsWith('All maps ended')).length === n;
      await page.pick('#pick-maps', [SAMPLE, write('v28.bsp', bsp(Buffer.from('{}'), { version: 28 })),
                                     write('cut.bsp', Buffer.alloc(10))]);
      await page.waitFor(ends, [1], BOUND);
      // A second run, on the page that holds the first.
      await page.pick('#pick-maps', [write('cut2.bsp', Buffer.alloc(20))]);
      await page.waitFor(ends, [2], BOUND);
      const seen = await page.evaluate(() => ({
        announced: window.announced,
        unsaid: window.unsaid,
        lines: [...document.getElementById('announcer').children].map((line) => line.textContent),
        live: [...document.querySelectorAll('[aria-live], [role=status], [role=log], [role=alert]')].map((e) => e.id),
      }));
      const lines = ['Running 3 maps.', 'Failed: cut.bsp.', 'All maps ended: 1 done, 1 left alone, 1 failed.',
                     'Running 1 more map.', 'Failed: cut2.bsp.', 'All maps ended: 1 done, 1 left alone, 2 failed.'];
      // Each a line of its own, none taken back or written over.
      assert.deepEqual(seen, { announced: lines, unsaid: [], lines, live: ['announcer'] });
    },
  },
  {
    name: 'the page answers a click while a 64 MiB lump is copied, and the result arrives',
    async run(page) {
      const lump = Buffer.alloc(64 << 20, '{\n"classname" "lamp"\n}\n');
      const big = write('big.bsp', bsp(lump));
      const small = write('small.bsp', bsp(Buffer.from('{}\n')));
      await page.pick('#pick-maps', [small]);
      await result(page, 0);
      // The click is made, and the page read, in the task of the page's own
      // thread that takes the worker's word that the big map's copy is under
      // way (progress short of its end): the map is still at work then, as
      // its result can only come after. Were the tool run on that thread,
      // the task could only run after it. (Looks from the driver, between
      // which the copy went by five times running in Firefox under load,
      // prove nothing.)
      await page.evaluate(() => {
        window.clickedAtWork = null;
        for (const worker of window.lorvinkTest.workers) {
          worker.addEventListener('message', (event) => {
            const { kind, done, total } = event.data || {};
            if (kind !== 'progress' || done >= total || window.clickedAtWork) return;
            const summary = document.querySelector('#results > li summary');
            summary.click();
            window.clickedAtWork = { opened: summary.parentElement.open,
                                     big: document.querySelectorAll('#results .state')[1].textContent };
          });
        }
      });
      await page.pick('#pick-maps', [big]);
      await page.waitFor(() => window.clickedAtWork, [], LONG_BOUND);
      assert.deepEqual(await page.evaluate(() => window.clickedAtWork), { opened: true, big: 'working' },
                       'the click was answered while the big map was at work');
      const got = await result(page, 1, LONG_BOUND);
      assert.equal(got.console, `Entities lump, size: ${lump.length} offset: 124\n`);
      // A map this large runs alone, its header read once all the same.
      assert.equal(await page.evaluate(() => window.lorvinkTest.mapBytesRead), 124 + 3 + 124 + lump.length,
                   'the maps read, by the page and its workers');
      const file = await download(page, '#results > li:nth-child(2) a.download', { digest: true });
      assert.deepEqual([file.size, file.sha256], [lump.length, sha256(lump)], 'the download is the lump');
    },
  },
  {
    name: 'a map at work for more than a second shows a bar with the bytes done, gone once it is done',
    async run(page) {
      const lump = Buffer.alloc(24 << 20, '{ "classname" "light" }\n');
      // The worker's answer is held back from the page until the bar has
      // been seen, however fast the copy: the bar shows what the worker
      // reported on the way.
      await page.evaluate(() => {
        window.lorvinkTest.held = [];
      });
      await page.pick('#pick-maps', [write('slow.bsp', bsp(lump))]);
      await page.waitFor(() => window.lorvinkTest.held.length === 1 && document.querySelector('#results .progress'),
                         [], LONG_BOUND);
      const bar = await page.evaluate(() => {
        const box = document.querySelector('#results .progress');
        const progress = box.querySelector('progress');
        return { value: progress.value, max: progress.max, text: box.querySelector('.progress-text').textContent,
                 state: document.querySelector('#results .state').textContent };
      });
      assert.deepEqual(bar, { value: lump.length, max: lump.length, text: 'Writing the text: 24.0 MiB of 24.0 MiB',
                              state: 'working' });
      await page.evaluate(release);
      const got = await result(page, 0);
      assert.equal(got.state, 'done');
      assert.equal(await page.evaluate(() => document.querySelectorAll('.progress').length), 0);
      const file = await download(page, '#results a.download', { digest: true });
      assert.deepEqual([file.size, file.sha256], [lump.length, sha256(lump)]);
    },
  },
  {
    name: 'never stuck: a run cut short ends its map as failed with the reason, and the maps after it still run',
    async run(page, open) {
      // Each fault strikes the second of three maps, whose lump alone is
      // 777 bytes long: [what, how the test arms it, what the page says].
      const faults = [
        ['its worker is ended while it runs', () => {
          // Ended as soon as b.bsp is handed to it, before it can answer.
          const post = Worker.prototype.postMessage;
          Worker.prototype.postMessage = function (message, transfer) {
            const posted = post.call(this, message, transfer);
            if (Object.values(message || {}).some((value) => value instanceof File && value.name === 'b.bsp')) {
              this.terminate();
            }
            return posted;
          };
        }, 'its worker ended'],
        ['the run throws in its worker', () => {
          const post = Worker.prototype.postMessage;
          Worker.prototype.postMessage = function (message, transfer) {
            const spoilt = {};
            for (const [key, value] of Object.entries(message || {})) {
              spoilt[key] = value instanceof File && value.name === 'b.bsp' ? 7 : value;
            }
            return post.call(this, message && typeof message === 'object' ? spoilt : message, transfer);
          };
        }, 'the run stopped on an error (TypeError'],
        ['its message cannot be delivered', () => {
          const post = Worker.prototype.postMessage;
          Worker.prototype.postMessage = function (message, transfer) {
            const forB = Object.values(message || {}).some((value) => value instanceof File && value.name === 'b.bsp');
            return post.call(this, forB ? { ...message, unsendable: () => {} } : message, transfer);
          };
        }, 'the message could not be handed to its worker (DataCloneError)'],
        ['showing its result throws in the page', () => {
          window.lorvinkTest.objectURLFault = (object) => object.size === 777;
        }, 'the page met an error (Error: a fault made by the test)'],
      ];
      // One worker, so the maps after b.bsp are handed to the very worker
      // that b.bsp's fault strikes, and must be handed on from it.
      const maps = [['a.bsp', bsp(Buffer.from('{ a }'))], ['b.bsp', bsp(Buffer.alloc(777, 'b'))],
                    ['c.bsp', bsp(Buffer.from('{ c }'))], ['d.bsp', bsp(Buffer.from('{ d }'))],
                    ['e.bsp', bsp(Buffer.from('{ e }'))]].map(([name, data]) => [write(name, data), data]);
      for (const [fault, arm, reason] of faults) {
        const tab = await open('#one-worker');
        await tab.pick('#pick-maps', [maps[0][0]]);
        assert.equal((await result(tab, 0)).state, 'done', fault);
        await tab.evaluate(arm);
        await tab.pick('#pick-maps', maps.slice(1).map(([file]) => file));
        const b = await result(tab, 1);
        assert.equal(b.state, 'failed', fault);
        assert.match(b.unfinished, UNFINISHED, fault);
        assert.ok(b.unfinished.includes(reason), `${fault}: ${b.unfinished}`);
        assert.deepEqual([b.console, b.status, b.downloads], [null, null, 0], fault);
        for (let index = 2; index < maps.length; index++) {
          assert.equal((await result(tab, index)).state, 'done', `${fault}: map ${index + 1}`);
          const file = await download(tab, `#results > li:nth-child(${index + 1}) a.download`);
          assert.deepEqual(file.data, lumpOf(maps[index][1]), `${fault}: map ${index + 1}`);
        }
        await tab.close();
      }
    },
  },
  {
    name: 'workers that cannot start: a worker still alive runs what waits; with none, it fails with the reason',
    async run(page, open) {
      // Every worker made from now on stops on an error as it starts.
      const armStarts = () => {
        const Real = window.Worker;
        window.lorvinkTest.failedStarts = 0;
        window.lorvinkTest.restoreWorker = () => {
          window.Worker = Real;
        };
        window.Worker = function Worker(url, options) {
          const source = 'throw new Error("a fault made by the test");';
          const worker = new Real(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })), options);
          worker.addEventListener('error', () => window.lorvinkTest.failedStarts++);
          return worker;
        };
        window.Worker.prototype = Real.prototype;
      };
      const a = write('a.bsp', bsp(Buffer.from('{ a }')));
      const b = write('b.bsp', bsp(Buffer.from('{ b }')));
      const c = write('c.bsp', bsp(Buffer.from('{ c }')));

      // No worker left: the map fails, and once workers start again a
      // later one runs.
      await page.pick('#pick-maps', [a]);
      assert.equal((await result(page, 0)).state, 'done');
      await page.evaluate(armStarts);
      await page.evaluate(() => {
        for (const worker of window.lorvinkTest.workers) worker.terminate();
      });
      await endsLearned(page);
      await page.pick('#pick-maps', [b]);
      const failed = await result(page, 1);
      assert.equal(failed.state, 'failed');
      assert.ok(failed.unfinished.includes('no worker could be started to run it'), failed.unfinished);
      await page.evaluate(() => window.lorvinkTest.restoreWorker());
      await page.pick('#pick-maps', [c]);
      assert.equal((await result(page, 2)).state, 'done');

      // One of two workers ended, the other alive and busy with the maps
      // handed to it (its answers held back), while new workers stop on an
      // error as they start, or throw as they are made: the maps the ended
      // one had not started wait for the live one, and every map but the
      // one that was running ends done. After three failed starts no more
      // are tried while the live one can run what waits.
      const throwing = () => {
        window.lorvinkTest.failedStarts = 0;
        window.Worker = function Worker() {
          window.lorvinkTest.failedStarts++;
          throw new Error('a fault made by the test');
        };
      };
      // [how new workers fail, how the test arms it, failed starts to wait
      // for before the live worker's answers go on]
      const rows = [['stop on an error as they start', armStarts, 3], ['throw as they are made', throwing, 1]];
      const maps = Array.from({ length: 8 }, (_, i) => {
        const data = bsp(Buffer.from(`{ m${i} }`));
        return [write(`m${i}.bsp`, data), data];
      });
      for (const [how, arm, before] of rows) {
        const tab = await open('#two-workers');
        await tab.waitFor(() => window.lorvinkTest.alive === 2, [], BOUND);
        await tab.evaluate(() => {
          window.lorvinkTest.held = [];
        });
        await tab.pick('#pick-maps', maps.map(([file]) => file));
        await tab.waitFor(() => window.lorvinkTest.held.length >= 2, [], BOUND);
        await tab.evaluate(arm);
        await tab.evaluate(() => window.lorvinkTest.workers[1].terminate());
        await tab.waitFor((n) => window.lorvinkTest.failedStarts >= n, [before], BOUND);
        await tab.evaluate(release);
        const states = [];
        for (let index = 0; index < maps.length; index++) {
          const got = await result(tab, index);
          states.push(got.state === 'failed' ? got.unfinished.replace(/.*: (its worker ended).*/, '$1') : got.state);
          if (got.state === 'done') {
            const file = await download(tab, `#results > li:nth-child(${index + 1}) a.download`);
            assert.deepEqual(file.data, lumpOf(maps[index][1]), `${how}: m${index}.bsp`);
          }
        }
        assert.deepEqual(states.filter((state) => state !== 'done'), ['its worker ended'], `${how}: ${states.join(', ')}`);
        const starts = await tab.evaluate(() => window.lorvinkTest.failedStarts);
        assert.ok(starts <= 3, `${how}: ${starts} failed starts`);
        await tab.close();
      }
    },
  },
  {
    name: 'a worker ended before it says it is alive is let go, and the map goes to the next',
    async run(page, open) {
      const tab = await open('#one-worker');
      await tab.pick('#pick-maps', [write('a.bsp', bsp(Buffer.from('{ a }')))]);
      assert.equal((await result(tab, 0)).state, 'done');
      // The page's worker is ended, and so is the next one made, the moment
      // it is made: the page hands it nothing, and lets it go once it has
      // not said it is alive within its bound (10 s).
      await tab.evaluate(() => {
        const Real = window.Worker;
        let struck = false;
        window.Worker = function Worker(url, options) {
          const worker = new Real(url, options);
          if (!struck) {
            struck = true;
            worker.terminate();
          }
          return worker;
        };
        window.Worker.prototype = Real.prototype;
        for (const worker of window.lorvinkTest.workers) worker.terminate();
      });
      await endsLearned(tab);
      await tab.pick('#pick-maps', [write('b.bsp', bsp(Buffer.from('{ b }')))]);
      const b = await result(tab, 1, LONG_BOUND);
      assert.equal(b.state, 'done');
      assert.equal(b.console, 'Entities lump, size: 5 offset: 124\n');
      await tab.close();
    },
  },
  {
    name: 'a .zip asked for while a map runs comes at once with the texts made so far, and says so; a click shows it is being made, and more clicks make no more',
    async run(page) {
      const maps = [['a.bsp', '{ a }'], ['b.bsp', '{ b }'], ['held.bsp', '{ held }']]
        .map(([name, lump]) => [write(name, bsp(Buffer.from(lump))), name.replace('.bsp', '.txt'), Buffer.from(lump)]);
      await page.pick('#pick-maps', maps.slice(0, 2).map(([file]) => file));
      await result(page, 1);
      // The third map's result is held back: it is still at work.
      await page.evaluate(() => {
        window.lorvinkTest.held = [];
      });
      await page.pick('#pick-maps', [maps[2][0]]);
      await page.waitFor(() => window.lorvinkTest.held.length === 1, [], BOUND);
      // A person's click, and two more at once: what the page shows in
      // the same task as the first, after its own handler, and the others
      // make no .zip.
      await page.evaluate(() => {
        const button = document.getElementById('download-all');
        document.addEventListener('click', (event) => {
          if (event.target !== button || window.lorvinkTest.zipSeen) return;
          window.lorvinkTest.zipSeen = [document.getElementById('zip-status').textContent, button.getAttribute('aria-disabled'),
                                        ...[...document.getElementById('announcer').children].slice(-2).map((line) => line.textContent)];
          button.click();
          button.click();
        });
      });
      const before = await page.evaluate(() => window.lorvinkTest.downloads.length);
      const archive = await download(page, '#download-all');
      // Read out after the start of the run it was asked in, which was
      // still gathering maps at the click.
      assert.deepEqual(await page.evaluate(() => window.lorvinkTest.zipSeen),
                       ['Making the .zip of 2 texts…', 'true', 'Running 1 more map.', 'Making the .zip of 2 texts…']);
      await page.waitFor(() => /holds/.test(document.getElementById('zip-status').textContent), [], BOUND);
      const after = await page.evaluate(() => ({
        status: document.getElementById('zip-status').textContent,
        downloads: window.lorvinkTest.downloads.length,
        disabled: document.getElementById('download-all').getAttribute('aria-disabled'),
      }));
      assert.deepEqual(after, {
        status: 'lorvink-texts.zip holds the 2 texts made so far. 1 of the 3 maps is still to run, and not in it.',
        downloads: before + 1, disabled: null,
      });
      assertExtracted(archive.data, Object.fromEntries(maps.slice(0, 2).map(([, name, lump]) => [name, lump])));
      // Once the last map is done, the next .zip holds every text.
      await page.evaluate(release);
      assert.equal((await result(page, 2)).state, 'done');
      const all = await download(page, '#download-all');
      await page.waitFor(() => /holds all/.test(document.getElementById('zip-status').textContent), [], BOUND);
      assert.equal(await page.evaluate(() => document.getElementById('zip-status').textContent),
                   'lorvink-texts.zip holds all 3 texts.');
      assertExtracted(all.data, Object.fromEntries(maps.map(([, name, lump]) => [name, lump])));
    },
  },
  {
    name: 'a .zip asked for in the task the last runs end in, before the page has shown them, holds their texts',
    async run(page) {
      const lumps = { 'a.txt': '{ a }', 'b.txt': '{ b }', 'p.txt': '{ p }', 'q.txt': '{ q }' };
      const files = Object.entries(lumps).map(([name, lump]) => write(name.replace('.txt', '.bsp'), bsp(Buffer.from(lump))));
      await page.pick('#pick-maps', files.slice(0, 2));
      await result(page, 1);
      await page.evaluate(() => {
        window.lorvinkTest.held = [];
      });
      await page.pick('#pick-maps', files.slice(2));
      await page.waitFor(() => window.lorvinkTest.held.length === 2, [], BOUND);
      // The two results let through and the button clicked in one task: the
      // page shows the changes of a task together once it is over.
      const before = await page.evaluate(() => window.lorvinkTest.downloads.length);
      await page.evaluate(() => {
        for (const [worker, data] of window.lorvinkTest.held.splice(0)) {
          const event = new MessageEvent('message', { data });
          event.lorvinkReleased = true;
          worker.dispatchEvent(event);
        }
        window.lorvinkTest.held = null;
        document.getElementById('download-all').click();
      });
      const archive = await downloaded(page, before);
      await page.waitFor(() => /holds/.test(document.getElementById('zip-status').textContent), [], BOUND);
      assert.equal(await page.evaluate(() => document.getElementById('zip-status').textContent),
                   'lorvink-texts.zip holds all 4 texts.');
      assertExtracted(archive.data, Object.fromEntries(Object.entries(lumps).map(([name, lump]) => [name, Buffer.from(lump)])));
    },
  },
  {
    name: 'a text that cannot be read is left out of the .zip and named; the others still come',
    async run(page) {
      const maps = [['a.bsp', Buffer.from('{ a }')], ['b.bsp', Buffer.alloc(777, 'b')], ['c.bsp', Buffer.from('{ c }')]];
      await page.pick('#pick-maps', maps.map(([name, lump]) => write(name, bsp(lump))));
      await result(page, 2);
      // Every read of b.txt, 777 bytes long, fails, as the read of a text
      // too large for one buffer does in Chromium.
      await page.evaluate(() => {
        for (const method of ['arrayBuffer', 'stream', 'text', 'bytes']) {
          const real = Blob.prototype[method];
          if (!real) continue;
          Blob.prototype[method] = function (...args) {
            if (this.size !== 777) return real.apply(this, args);
            if (method === 'stream') throw new DOMException('a fault made by the test', 'NotReadableError');
            return Promise.reject(new DOMException('a fault made by the test', 'NotReadableError'));
          };
        }
      });
      const archive = await download(page, '#download-all');
      await page.waitFor(() => /holds/.test(document.getElementById('zip-status').textContent), [], BOUND);
      assert.equal(await page.evaluate(() => document.getElementById('zip-status').textContent),
                   'lorvink-texts.zip holds 2 of the 3 texts. Left out, as it could not be read: b.txt (NotReadableError).');
      assertExtracted(archive.data, { 'a.txt': maps[0][1], 'c.txt': maps[2][1] });
    },
  },
  {
    name: 'names from anywhere: each text shown, downloaded and put in the .zip under one name, which unzip and zipfile give back',
    async run(page, open) {
      // One worker, so that the maps end in the order they came: a name
      // another text has is given to the text that ends later.
      const tab = await open('#one-worker');
      // [the map's name, the name its text is shown and put in the .zip
      // under]: no "\\" or ":" that Windows reads as folders and drives, no
      // other character it refuses, no name it keeps for a device; UTF-8;
      // a name that another has but for case or the composition of its
      // accents (one name to Windows and macOS) gets " (2)".
      const table = [
        ['..\\..\\..\\evil.bsp', '.._.._.._evil.txt'],
        ['C:\\Windows\\evil2.bsp', 'C__Windows_evil2.txt'],
        ['\u00e9mile.bsp', '\u00e9mile.txt'],
        ['e\u0301mile.bsp', 'e\u0301mile (2).txt'],
        // Twice as many bytes in UTF-8 as characters: the tool's argument
        // must be given room for its bytes.
        ['\u043a\u0440\u0435\u043f\u043e\u0441\u0442\u044c_\u0437\u0430\u043c\u043a\u0430_\u0443_\u043c\u043e\u0440\u044f.bsp',
         '\u043a\u0440\u0435\u043f\u043e\u0441\u0442\u044c_\u0437\u0430\u043c\u043a\u0430_\u0443_\u043c\u043e\u0440\u044f.txt'],
        ['START.bsp', 'START.txt'],
        ['start.bsp', 'start (2).txt'],
        ['<img src=x onerror=alert(1)>.bsp', '_img src=x onerror=alert(1)_.txt'],
        ['it\'s "quoted" | piped?.bsp', 'it\'s _quoted_ _ piped_.txt'],
        ['con.bsp', '_con.txt'],
        ['long_map-name_of-many_words-joined_by-underscores_and-dashes.bsp',
         'long_map-name_of-many_words-joined_by-underscores_and-dashes.txt'],
      ];
      const lumps = table.map(([name], i) => Buffer.from(`{ "n" "${i}" }\n`));
      await tab.pick('#pick-maps', table.map(([name], i) => write(path.join('names', name), bsp(lumps[i]))));
      const shown = [];
      for (let index = 0; index < table.length; index++) {
        assert.equal((await result(tab, index)).state, 'done', table[index][0]);
        shown.push(await tab.evaluate((i) => {
          const row = document.querySelectorAll('#results > li.map')[i];
          const link = row.querySelector('a.download');
          return { map: row.querySelector('.name').textContent, link: link.textContent, download: link.download,
                   summary: row.querySelector('summary').textContent };
        }, index));
      }
      assert.deepEqual(shown, table.map(([map, text]) => ({ map, link: `Download ${text}`, download: text,
                                                              summary: `Show ${text}` })));
      const archive = await download(tab, '#download-all');
      assertExtracted(archive.data, Object.fromEntries(table.map(([, text], i) => [text, lumps[i]])));
      await tab.close();
    },
  },
  {
    name: 'long reads where workers lack WebAssembly\'s promise integration',
    async run(page, open) {
      // The worker's other way of reading a long stretch of the map, which
      // engines without it take (Safari, on a page served over HTTPS).
      const tab = await open('#no-jspi');
      const lump = Buffer.alloc(3 << 20, '{\n"classname" "torch"\n}\n');
      await tab.pick('#pick-maps', [write('long.bsp', bsp(lump))]);
      const got = await result(tab, 0, LONG_BOUND);
      assert.deepEqual([got.state, got.read], ['done', 124 + lump.length]);
      const file = await download(tab, '#results a.download', { digest: true });
      assert.deepEqual([file.size, file.sha256], [lump.length, sha256(lump)]);
      await tab.close();
    },
  },
  {
    name: 'where the browser lends no locks (plain HTTP), maps still run, and the page says what it cannot watch',
    async run(page, open) {
      const tab = await open('#no-locks');
      const maps = ['x', 'y', 'z'].map((name) => {
        const data = bsp(Buffer.from(`{ ${name} }`));
        return [write(`${name}.bsp`, data), data];
      });
      await tab.pick('#pick-maps', maps.map(([file]) => file));
      for (const [index, [, data]] of maps.entries()) {
        assert.equal((await result(tab, index)).state, 'done');
        const file = await download(tab, `#results > li:nth-child(${index + 1} of .map) a.download`);
        assert.deepEqual(file.data, lumpOf(data));
      }
      const notes = await tab.evaluate(() => [...document.querySelectorAll('#results > li.note')].map((n) => n.textContent));
      assert.equal(notes.length, 1, notes.join('\n'));
      assert.match(notes[0], /lends the page no locks/);
      await tab.close();
    },
  },
  {
    name: 'two maps picked with the same name: both texts, the second renamed in the .zip',
    async run(page) {
      const one = write('one/e1m1.bsp', bsp(Buffer.from('{ one }')));
      const two = write('two/e1m1.bsp', bsp(Buffer.from('{ two }')));
      await page.pick('#pick-maps', [one]);
      await result(page, 0);
      await page.pick('#pick-maps', [two]);
      await result(page, 1);
      const entries = unzipSync((await download(page, '#download-all')).data);
      assert.deepEqual(Object.fromEntries(Object.entries(entries).map(([name, bytes]) => [name, Buffer.from(bytes).toString()])),
                       { 'e1m1.txt': '{ one }', 'e1m1 (2).txt': '{ two }' });
    },
  },
  {
    name: 'a run of good and bad maps puts nothing in the console',
    async run(page) {
      await page.pick('#pick-maps', [SAMPLE, write('v30.bsp', bsp(Buffer.from('{}'), { version: 30 })),
                                     write('cut.bsp', Buffer.alloc(50)), write('other.bsp', bsp(Buffer.from('{}')))]);
      await result(page, 3);
      await download(page, '#download-all');
      await assertQuiet(page);
    },
  },
  {
    name: 'a text is plain text to the browser: a lump of markup opened as a page runs nothing; markup put in the page runs no script',
    async run(page) {
      // A lump a browser would run, were it taken for a page: its script
      // marks the window. Its bytes past ASCII are shown one character
      // each, as the page's own preview shows them.
      const lump = Buffer.concat([
        Buffer.from('<!DOCTYPE html><html><body><script>window.lumpRan = true;</script><p>caf'),
        Buffer.from([0xe9, 0x20, 0x80, 0xff, 0xc3, 0xa9]), Buffer.from('</p></body></html>\n'),
      ]);
      await page.pick('#pick-maps', [write('markup.bsp', bsp(lump))]);
      assert.equal((await result(page, 0)).state, 'done');
      // Only the page's own script and style may run: an attribute that
      // reaches the page runs nothing, and the page's style still applies.
      const injected = await page.evaluate(() => {
        document.body.insertAdjacentHTML('beforeend', '<p id="injected" onclick="window.injectedRan = true">x</p>');
        document.getElementById('injected').click();
        document.getElementById('injected').remove();
        return { ran: window.injectedRan === true, styled: getComputedStyle(document.getElementById('drop')).borderTopStyle };
      });
      assert.deepEqual(injected, { ran: false, styled: 'dashed' });
      const type = await page.evaluate(() => window.lorvinkTest.blobs.get(document.querySelector('#results a.download').href).type);
      await clickArriving(page, '#results summary');
      await page.waitFor(() => document.querySelector('#results pre.text'), [], BOUND);
      const preview = await page.evaluate(() => document.querySelector('#results pre.text').textContent);
      assert.equal(preview.slice(0, 20), lump.subarray(0, 20).toString());
      const opened = await page.openAsPage('#results a.download');
      const seen = await opened.evaluate(() => ({
        type: document.contentType, charset: document.characterSet, ran: window.lumpRan === true,
        text: document.body ? document.body.textContent : null,
      }));
      await opened.close();
      assert.deepEqual(seen, { type: 'text/plain', charset: 'windows-1252', ran: false,
                               text: preview }, `opened by ${opened.how}`);
      assert.equal(type, 'text/plain;charset=windows-1252');
    },
  },
  {
    name: "a small screen: at 360 px (WebKit: as narrow as its window goes) nothing scrolls sideways or is cut off, and the page's content is in its main landmark",
    needs: ['resize'],
    async run(page) {
      await page.resize(360, 640);
      const width = await page.evaluate(() => document.documentElement.clientWidth);
      assert.ok(width <= 447, `${width} px wide`);
      // A name of words joined by "_" and "-", as maps are named; the
      // tool's two-line report; a lump with a long line.
      const name = 'castle_of_the_long_corridor_and_broken_stairs-v2.bsp';
      const lump = Buffer.from(`{\n"message" "${'the_way-out_is-through_the-'.repeat(8)}end"\n}\n`);
      await page.pick('#pick-maps', [write(name, bsp(lump)), write('cut.bsp', bsp(Buffer.from('{}'), { length: 900 })),
                                     SAMPLE]);
      assert.deepEqual([(await result(page, 0)).state, (await result(page, 1)).state, (await result(page, 2)).state],
                       ['done', 'failed', 'done']);
      await clickArriving(page, '#results summary');
      await page.waitFor(() => document.querySelector('#results pre.text'), [], BOUND);
      await download(page, '#download-all');
      const seen = await page.evaluate(() => {
        const edge = document.documentElement.clientWidth;
        const shown = (e) => !e.closest('.visually-hidden') && e.getClientRects().length > 0;
        const what = (e) => `${e.tagName.toLowerCase()}${e.className ? '.' + e.className : ''}`;
        const main = document.querySelectorAll('main');
        return {
          sideways: document.documentElement.scrollWidth - edge,
          past: [...document.querySelectorAll('body *')].filter((e) => shown(e) && e.getBoundingClientRect().right > edge + 0.5)
            .map(what),
          cut: [...document.querySelectorAll('pre')].filter((e) => e.scrollWidth > e.clientWidth).map(what),
          main: main.length === 1 && ['h1', '#drop', '#download-all', '#results'].every((s) => main[0].contains(document.querySelector(s))),
        };
      });
      assert.deepEqual(seen, { sideways: 0, past: [], cut: [], main: true }, `at ${width} px`);
    },
  },
  {
    name: 'leaving while maps are still to run: the browser asks first; once every map has ended it does not',
    async run(page) {
      // The page's answer to the browser's question, asked as the browser
      // asks it; and where the driver can, a reload, as a person makes one.
      const asks = () => page.evaluate(() => {
        const event = new Event('beforeunload', { cancelable: true });
        dispatchEvent(event);
        return event.defaultPrevented;
      });
      await page.evaluate(() => {
        window.lorvinkTest.held = [];
      });
      await page.pick('#pick-maps', [SAMPLE]);
      await page.waitFor(() => window.lorvinkTest.held.length === 1, [], BOUND);
      assert.equal(await asks(), true, 'a map still to run');
      if (page.leave) {
        assert.equal(await page.leave(), true, 'the browser asked before the reload');
        assert.equal(await page.evaluate(() => document.querySelectorAll('#results > li.map').length), 1, 'the page stayed');
      }
      await page.evaluate(release);
      assert.equal((await result(page, 0)).state, 'done');
      assert.equal(await asks(), false, 'every map ended');
      if (page.leave) assert.equal(await page.leave(), false, 'the reload went ahead unasked');
    },
  },
  {
    name: 'after the page has loaded, no request leaves it, and it works offline',
    needs: ['requests', 'setOffline'],
    async run(page) {
      const loaded = page.requests().length;
      await page.setOffline();
      await page.pick('#pick-maps', [SAMPLE, write('other.bsp', bsp(Buffer.from('{}\n')))]);
      await result(page, 0);
      await result(page, 1);
      await download(page, '#results a.download');
      await download(page, '#download-all');
      // Blobs and data are made inside the page: its worker, its downloads.
      const fromOutside = (list) => list.filter((url) => !url.startsWith('blob:') && !url.startsWith('data:'));
      const requests = page.requests();
      assert.deepEqual(fromOutside(requests.slice(0, loaded)).filter((url) => url !== pathToFileURL(PAGE).href), [],
                       'the page loads itself alone');
      assert.deepEqual(fromOutside(requests.slice(loaded)), [], 'requests after load');
    },
  },
];

// Maps as people hand them over: real drops, from a file and over HTTP.

// The page served over HTTP from 127.0.0.1, as from a web host: started on
// first use, on a port of its own, and closed after the cases.
let server = null;
async function served() {
  if (!server) {
    const html = readFileSync(PAGE);
    server = createServer((request, response) => {
      const known = new URL(request.url, 'http://127.0.0.1').pathname === '/lorvink.html';
      response.writeHead(known ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' }).end(known ? html : '');
    });
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, '127.0.0.1', resolve);
    });
  }
  return `http://127.0.0.1:${server.address().port}/lorvink.html`;
}
after(() => {
  server?.closeAllConnections();
  server?.close();
});

// Each map under the dropped folder, as the page names it, with its lump:
// at any depth, in any case, beside a file that is no map, and one named
// as Windows names a device, which Chromium's folder handles leave out.
const DROPPED_FOLDER = {
  'maps/a.bsp': '{ a }',
  'maps/deep/er/B.BSP': '{\n"classname" "b"\n}\n',
  'maps/aux.bsp': '{ aux }',
  'maps/readme.txt': null,
};
const IN_MAPS = ['maps/a.bsp', 'maps/aux.bsp', 'maps/deep/er/B.BSP'];
// [what is dropped, the paths under the test's folder, the maps the page runs]
const drops = [
  ['a folder alone', ['drops/maps'], IN_MAPS],
  ['a folder and a map', ['drops/maps', 'drops/c.bsp'], [...IN_MAPS, 'c.bsp']],
  // One note for both where they are listed through their handles.
  ['two folders', ['drops/maps', 'drops/more'], [...IN_MAPS, 'more/d.bsp']],
  ['a map alone', ['drops/c.bsp'], ['c.bsp']],
];
const dropCases = [];
for (const origin of ['file://', 'HTTP']) {
  for (const [what, paths, expected] of drops) {
    dropCases.push({
      name: `a real drop of ${what}, on the page opened ${origin === 'HTTP' ? 'over HTTP' : 'from a file'}: `
            + "each map run, with the tool's own lines",
      needs: ['dropPaths'],
      async run(page) {
        const lumps = { 'c.bsp': '{ c c }' };
        for (const [name, lump] of Object.entries(DROPPED_FOLDER)) {
          write(`drops/${name}`, lump === null ? 'no map' : bsp(Buffer.from(lump)));
          if (lump !== null) lumps[name] = lump;
        }
        write('drops/c.bsp', bsp(Buffer.from(lumps['c.bsp'])));
        lumps['more/d.bsp'] = '{ d }';
        write('drops/more/d.bsp', bsp(Buffer.from(lumps['more/d.bsp'])));
        const tab = origin === 'HTTP' ? await browser.open(await served()) : page;
        try {
          // A page opened from a file lists a folder through its handle (its
          // entry's readers are refused there), which leaves aux.bsp out,
          // and says so; over HTTP the entry lists every name.
          const throughHandle = origin === 'file://' && paths.includes('drops/maps');
          const runs = throughHandle ? expected.filter((name) => name !== 'maps/aux.bsp') : expected;
          await tab.dropPaths('#drop', paths.map((name) => path.join(dir, name)));
          await tab.waitFor((n) => document.querySelectorAll('#results > li.map').length >= n, [runs.length], BOUND);
          const notes = await tab.evaluate(() => [...document.querySelectorAll('#results > li.note')].map((n) => n.textContent));
          assert.deepEqual(notes.map((text) => /listed through the browser's folder handle/.test(text)),
                           throughHandle ? [true] : [], `notes: ${notes.join(' | ')}`);
          assert.equal(await tab.evaluate(() => document.querySelectorAll('#results > li.map').length), runs.length);
          const got = [];
          for (let index = 0; index < runs.length; index++) {
            const row = await result(tab, index);
            got.push([row.name, row.state, row.console]);
          }
          got.sort(([a], [b]) => (a < b ? -1 : 1));
          const want = runs.map((name) => [name, 'done', `Entities lump, size: ${lumps[name].length} offset: 124\n`]);
          want.sort(([a], [b]) => (a < b ? -1 : 1));
          assert.deepEqual(got, want);
        } finally {
          if (tab !== page) await tab.close();
        }
      },
    });
  }
}
cases.push(...dropCases);

// Reads that never return, and workers that stop moving: every map still
// ends, or the user can end it, and the maps after it still run.

// The FUSE test file system (tests/helpers/test_fs.cc) in its "hang" mode:
// a read of |name| is never answered, as from a network share that went
// away. Mounted in a mount namespace of the helper's own, so nothing of it
// is seen outside or outlives the helper (which dies with this process);
// its files are reached from outside through /proc/PID/root. stop() kills
// the helper, which answers the read that hangs (ENOTCONN), as a share
// that comes back refusing.
const TEST_FS = process.env.LORVINK_TEST_FS || '';
function fuseUnavailable() {
  if (process.geteuid() !== 0 || !existsSync('/dev/fuse')) return 'mounting a FUSE file system takes root and /dev/fuse';
  // Under CI, where install-deps.sh installs FUSE, a helper not built fails the case.
  if (!TEST_FS && !process.env.CI) return 'the FUSE test file system was not built (Debian packages fuse3 and libfuse3-dev)';
  return null;
}
async function mountHanging(name) {
  assert.ok(TEST_FS, 'the FUSE test file system was not built (Debian packages fuse3 and libfuse3-dev)');
  const backing = mkdtempSync(path.join(dir, 'backing-'));
  const mountPoint = mkdtempSync(path.join(dir, 'mount-'));
  const helper = spawn(TEST_FS, ['hang', backing, mountPoint, name], { stdio: ['ignore', 'pipe', 'pipe'] });
  const ended = new Promise((resolve) => helper.once('exit', resolve));
  let errors = '';
  helper.stderr.on('data', (data) => {
    errors += data;
  });
  const said = await Promise.race([
    new Promise((resolve) => {
      let out = '';
      helper.stdout.on('data', (data) => {
        out += data;
        if (out.includes('\n')) resolve(out);
      });
    }),
    ended.then(() => 'ended'),
    new Promise((resolve) => setTimeout(resolve, BOUND, 'no answer')),
  ]);
  const stop = async () => {
    if (helper.exitCode === null && helper.signalCode === null) helper.kill('SIGKILL');
    await ended;
  };
  if (said !== 'mounted\n') {
    await stop();
    throw new Error(`the FUSE file system was not mounted within ${BOUND / 1000} s: ${said} ${errors}`);
  }
  return { backing, stop, path: (file) => `/proc/${helper.pid}/root${mountPoint}/${file}` };
}

// Engines that read no file while one read of a file hangs: after a read
// never returned, no other read of a picked file returned, from any disk,
// in the page, its workers or another tab, until the file system answered.
// There the maps after the hung one wait for it whatever the page does;
// the page says so of each, and they run once the file system answers.
const READS_HELD_BY_ONE_THAT_HANGS = new Set(['firefox', 'webkit']);

// The answers frozen by the tests' record let through to the page, and the
// worker's messages no longer held back.
function thaw() {
  window.lorvinkTest.frozen.clear();
  for (const [worker, data] of window.lorvinkTest.frozenMessages.splice(0)) {
    const event = new MessageEvent('message', { data });
    event.lorvinkReleased = true;
    worker.dispatchEvent(event);
  }
}

const STOPPED = /^The page could not finish this map: it made no progress for \d+ s, and was stopped\. /;
const stopOf = (index) => `#results > li.map:nth-child(${index + 1} of .map) .stalled button.stop`;
// The map at |index| says it has made no progress, and offers Stop.
const stalledShown = (page, index) => page.waitFor((selector) => document.querySelector(selector), [stopOf(index)], BOUND);

const stallCases = [
  {
    name: 'a map whose reads never return, among 10 real maps: it says so and offers Stop, which ends it as failed; '
          + 'the maps handed after it to its worker run elsewhere, and so do maps picked later',
    unavailable: fuseUnavailable,
    async run(page, open) {
      const fs = await mountHanging('hung.bsp');
      let tab = null;
      try {
        writeFileSync(path.join(fs.backing, 'hung.bsp'), bsp(Buffer.from('{ hung }')));
        const lumps = Array.from({ length: 10 }, (_, i) => `{ m${i} ${'x'.repeat(i)} }`);
        const maps = lumps.map((lump, i) => write(`near/m${i}.bsp`, bsp(Buffer.from(lump))));
        tab = await open('#quick-stalls');
        // The hung map first, so that maps are handed to its worker after it.
        await tab.pick('#pick-maps', [fs.path('hung.bsp'), ...maps.slice(0, 9)]);
        await stalledShown(tab, 0);
        const heldByOne = READS_HELD_BY_ONE_THAT_HANGS.has(ENGINE);
        if (!heldByOne) {
          // Every other map runs meanwhile, and so does one picked now.
          await tab.pick('#pick-maps', [maps[9]]);
          await tab.waitFor(() => new Set(window.lorvinkTest.answered).size >= 10, [], BOUND);
          assert.deepEqual([...new Set(await tab.evaluate(() => window.lorvinkTest.answered))].sort(),
                           lumps.map((_, i) => `m${i}.bsp`));
        }
        await clickArriving(tab, stopOf(0));
        const hung = await result(tab, 0);
        assert.equal(hung.state, 'failed');
        assert.match(hung.unfinished, STOPPED);
        if (heldByOne) {
          // The file system answers at last (refusing the read): the maps
          // waiting for the browser's reads run, and so does one picked now.
          await fs.stop();
          await tab.pick('#pick-maps', [maps[9]]);
        }
        for (let index = 1; index <= 10; index++) {
          const got = await result(tab, index);
          assert.deepEqual([got.name, got.state, got.console],
                           [`m${index - 1}.bsp`, 'done', `Entities lump, size: ${lumps[index - 1].length} offset: 124\n`]);
        }
        assert.equal(await tab.evaluate(() => document.querySelectorAll('.stalled').length), 0, 'a map still says it has stalled');
      } finally {
        await fs.stop();
        await tab?.close();
      }
    },
  },
  {
    name: 'a worker that stops moving (its messages held back by the record): its map says so and offers Stop, '
          + 'the maps handed to it after run elsewhere, and so do maps picked later; Stop ends the map as failed, '
          + 'and once the worker moves again its map ends done',
    async run(page, open) {
      const names = ['a', 'stall', 'b', 'c', 'd', 'e', 'f'];
      const maps = names.map((name) => write(`${name}.bsp`, bsp(Buffer.from(`{ ${name} }`))));
      // [how it ends, what the test does once the other maps have run]
      const endings = [
        ['Stop', (tab) => clickArriving(tab, stopOf(1))],
        ['the worker moves again', (tab) => tab.evaluate(thaw)],
      ];
      for (const [ending, end] of endings) {
        // One worker, so that stall.bsp and the maps after it are handed to
        // the worker that then stops moving.
        const tab = await open('#one-worker,quick-stalls');
        await tab.pick('#pick-maps', [maps[0]]);
        assert.equal((await result(tab, 0)).state, 'done', ending);
        await tab.evaluate(() => {
          const post = Worker.prototype.postMessage;
          Worker.prototype.postMessage = function (message, transfer) {
            if (message && message.kind === 'run' && message.path === 'stall.bsp') window.lorvinkTest.frozen.add(this);
            return post.call(this, message, transfer);
          };
        });
        await tab.pick('#pick-maps', maps.slice(1, 6));
        await stalledShown(tab, 1);
        await tab.pick('#pick-maps', [maps[6]]);
        await tab.waitFor(() => ['b', 'c', 'd', 'e', 'f'].every((name) => window.lorvinkTest.answered.includes(`${name}.bsp`)),
                          [], BOUND);
        await end(tab);
        const stalled = await result(tab, 1);
        if (ending === 'Stop') {
          assert.equal(stalled.state, 'failed', ending);
          assert.match(stalled.unfinished, STOPPED, ending);
        } else {
          assert.deepEqual([stalled.state, stalled.console], ['done', 'Entities lump, size: 9 offset: 124\n'], ending);
        }
        for (let index = 2; index < names.length; index++) {
          assert.equal((await result(tab, index)).state, 'done', `${ending}: ${names[index]}.bsp`);
        }
        const rows = await tab.evaluate(() => [...document.querySelectorAll('#results > li.map .name')].map((n) => n.textContent));
        assert.deepEqual(rows, names.map((name) => `${name}.bsp`), `${ending}: each map shown once`);
        assert.equal(await tab.evaluate(() => document.querySelectorAll('.stalled').length), 0, `${ending}: a note stayed`);
        await tab.close();
      }
    },
  },
  {
    name: 'every worker the page keeps held by a map that stops moving: the maps still waiting say so, each held map '
          + 'is shown at work, and a Stop runs the rest',
    async run(page, open) {
      // One worker at a time, and as many again beside it that stopped.
      const tab = await open('#one-worker,quick-stalls');
      const names = ['held1', 'held2', 'after'];
      const maps = names.map((name) => write(`${name}.bsp`, bsp(Buffer.from(`{ ${name} }`))));
      await tab.evaluate(() => {
        const post = Worker.prototype.postMessage;
        Worker.prototype.postMessage = function (message, transfer) {
          if (message?.kind === 'run' && message.path.startsWith('held')) window.lorvinkTest.frozen.add(this);
          return post.call(this, message, transfer);
        };
      });
      await tab.pick('#pick-maps', maps);
      await stalledShown(tab, 0);
      await stalledShown(tab, 1);
      await tab.waitFor(() => [...document.querySelectorAll('#results > li.note')].some((n) => /^Maps are waiting/.test(n.textContent)),
                        [], BOUND);
      const seen = await tab.evaluate(() => ({
        states: [...document.querySelectorAll('#results > li.map .state')].map((s) => s.textContent),
        note: [...document.querySelectorAll('#results > li.note')].map((n) => n.textContent),
      }));
      assert.deepEqual(seen, {
        states: ['working', 'working', 'waiting'],
        note: ['Maps are waiting: each of the page\'s 2 workers is at a map that has made no progress, and the page '
               + 'starts no more. The maps waiting run once one of those moves again or is stopped; where the browser '
               + 'reads no file while one read hangs, they wait for that read to return.'],
      });
      await clickArriving(tab, stopOf(0));
      assert.equal((await result(tab, 2)).state, 'done');
      // The note goes once a map is handed again: it said what no longer holds.
      assert.deepEqual(await tab.evaluate(() => [...document.querySelectorAll('#results > li.note')].length), 0);
      const held = await result(tab, 0);
      assert.equal(held.state, 'failed');
      assert.match(held.unfinished, STOPPED);
      await tab.close();
    },
  },
];
cases.push(...stallCases);

// Thousands of maps at once, and maps that end out of order: what the page
// shows and reads out, and what it leaves unmade until it is looked at.
const MANY = 3000;
const scaleCases = [
  {
    name: `${MANY.toLocaleString('en')} maps: totals in view, the live region's start, failures and end, `
        + 'rows made as they come and their results once in sight, the failed ones shown alone',
    async run(page) {
      // Every 300th map of another version, every 300th from the 150th cut
      // short; the rest each a map of its own lump.
      const failed = [];
      const files = Array.from({ length: MANY }, (_, i) => {
        const name = `many/m${String(i).padStart(4, '0')}.bsp`;
        if (i % 300 === 0) return write(name, bsp(Buffer.from('{}'), { version: 30 }));
        if (i % 300 === 150) {
          failed.push(path.basename(name));
          return write(name, Buffer.alloc(60));
        }
        return write(name, bsp(Buffer.from(`{ "m" "${i}" }\n`)));
      });
      await page.evaluate(() => {
        window.announced = [];
        new MutationObserver((changes) => {
          for (const change of changes) for (const added of change.addedNodes) window.announced.push(added.textContent);
        }).observe(document.getElementById('announcer'), { childList: true });
        // Run after the page's own listener, in the same task as the pick.
        document.getElementById('pick-maps').addEventListener('change', () => {
          window.rowsAtPick = document.querySelectorAll('#results > li').length;
        });
      });
      await page.pick('#pick-maps', files);
      await page.waitFor(() => document.getElementById('counts')?.textContent, [], BOUND);
      const totals = '2,980 done · 10 left alone · 10 failed';
      await page.waitFor((want) => document.getElementById('counts').textContent === want, [totals], 5 * LONG_BOUND);
      const ending = 'All maps ended: 2,980 done, 10 left alone, 10 failed.';
      await page.waitFor((want) => window.announced.includes(want), [ending], BOUND);
      const seen = await page.evaluate(() => ({
        rowsAtPick: window.rowsAtPick,
        rows: document.querySelectorAll('#results > li.map').length,
        made: document.querySelectorAll('#results > li.map :is(.status, .unfinished)').length,
        announced: window.announced,
      }));
      assert.equal(seen.rows, MANY);
      // The rows go in a slice at a time, not all in the task of the pick.
      assert.ok(seen.rowsAtPick < MANY, `${seen.rowsAtPick} rows made in the task of the pick`);
      // Only the rows within a few screens of the top have their results.
      assert.ok(seen.made < MANY / 10, `${seen.made} results made`);
      // Read out: the start, the failures (said together when they come
      // close together, at most three named a line), the end.
      const [start, ...rest] = seen.announced;
      const end = rest.pop();
      assert.deepEqual([start, end], ['Running 3,000 maps.', ending]);
      let said = 0;
      for (const line of rest) {
        const match = line.match(/^(?:Failed|(\d+) failed): (m\d{4}\.bsp(?:, m\d{4}\.bsp)*)(?: and (\d+) more)?\.$/);
        assert.ok(match, `a line that is no failure: ${line}`);
        for (const name of match[2].split(', ')) assert.ok(failed.includes(name), `${name} said to have failed`);
        said += Number(match[1] ?? 1);
        assert.equal(Number(match[1] ?? 1), match[2].split(', ').length + Number(match[3] ?? 0), line);
      }
      assert.equal(said, failed.length, rest.join('\n'));
      // The last row, scrolled to, has its result; the totals are still in view.
      const last = await result(page, MANY - 1);
      assert.deepEqual([last.name, last.state, last.console], ['m2999.bsp', 'done', 'Entities lump, size: 15 offset: 124\n']);
      const inView = await page.evaluate(() => {
        const box = document.getElementById('totals').getBoundingClientRect();
        return box.top >= 0 && box.bottom <= innerHeight;
      });
      assert.ok(inView, 'the totals are in view at the end of the list');
      // Only the failed, each with the tool's report.
      await clickArriving(page, '#only-failed');
      await page.waitFor((n) => document.querySelectorAll('#results > li.failed .status').length === n, [failed.length], BOUND);
      const shown = await page.evaluate(() => [...document.querySelectorAll('#results > li.map')]
        .filter((row) => row.getClientRects().length > 0)
        .map((row) => [row.querySelector('.name').textContent, row.querySelector('.console').textContent]));
      assert.deepEqual(shown, failed.map((name) => [name,
        'Exception EInOutError in module lorvink.wasm at 00000050.\nRead beyond end of file.\n']));
      await clickArriving(page, '#only-failed');
      assert.equal(await page.evaluate(() => [...document.querySelectorAll('#results > li.map')]
        .filter((row) => row.getClientRects().length > 0).length), MANY);
    },
  },
  {
    name: 'a map done is shown done while a map before it is still at work',
    async run(page, open) {
      const tab = await open('#two-workers');
      await tab.waitFor(() => window.lorvinkTest.alive === 2, [], BOUND);
      // The first map goes to the first worker, idle, the second to the
      // other: the first worker's answer is held back.
      await tab.evaluate(() => {
        window.lorvinkTest.held = [];
        window.lorvinkTest.heldFrom = window.lorvinkTest.workers[0];
      });
      const maps = ['first', 'second'].map((name) => write(`${name}.bsp`, bsp(Buffer.from(`{ ${name} }`))));
      await tab.pick('#pick-maps', maps);
      await tab.waitFor(() => window.lorvinkTest.held.length === 1, [], BOUND);
      const second = await result(tab, 1);
      assert.deepEqual([second.name, second.state], ['second.bsp', 'done']);
      assert.equal(await tab.evaluate(() => document.querySelector('#results .state').textContent), 'working');
      assert.equal(await tab.evaluate(() => document.getElementById('counts').textContent),
                   '1 done · 0 left alone · 0 failed · 1 to go');
      await tab.evaluate(release);
      const first = await result(tab, 0);
      assert.deepEqual([first.name, first.state], ['first.bsp', 'done']);
      await tab.close();
    },
  },
];
cases.push(...scaleCases);

describe(`the page in ${ENGINE}`, () => {
  // |hash|: the switches of the tests' record (browsers.mjs), if any.
  const open = (hash = '') => browser.open(pathToFileURL(PAGE).href + hash);
  for (const { name, needs = [], unavailable = () => null, run } of cases) {
    test(name, async (t) => {
      const lacking = needs.find((need) => browser.cannot[need]);
      const why = lacking ? browser.cannot[lacking] : unavailable();
      if (why) {
        t.skip(why);
        return;
      }
      const page = await open();
      try {
        await run(page, open);
      } catch (error) {
        // The page as the failed case left it, for the log.
        const seen = await page.evaluate(() => JSON.stringify({
          results: [...document.querySelectorAll('#results > li')].map((row) => `${row.className}: ${row.textContent}`),
          announced: document.getElementById('announcer').textContent,
          workers: window.lorvinkTest.workers.length, alive: window.lorvinkTest.alive,
          downloads: window.lorvinkTest.downloads.length, clicks: window.lorvinkTest.clicks.length,
        })).catch((why) => `unreadable (${why.message})`);
        console.log(`the page after the failure: ${seen}`);
        throw error;
      } finally {
        await page.close();
      }
    });
  }
});

// make screenshot: the page after a run of the sample map, a map of
// another version and a short file with a long name, as a desktop shows it
// (LORVINK_SCREENSHOT) and as a 360 px phone does (the same name ending
// -360.png).
if (process.env.LORVINK_SCREENSHOT) {
  test('screenshot', async () => {
    const shots = [[process.env.LORVINK_SCREENSHOT, 960, 720],
                   [process.env.LORVINK_SCREENSHOT.replace(/\.png$/, '-360.png'), 360, 720]];
    for (const [file, width, height] of shots) {
      const page = await browser.open(pathToFileURL(PAGE).href);
      await page.screenshot(file, width, height);  // sets the window's size before the run
      await page.pick('#pick-maps', [SAMPLE, write('e1m1.bsp', bsp(Buffer.from('{}'), { version: 30 })),
                                     write('castle_of_the_long_night-final_version_2.bsp', Buffer.alloc(100))]);
      await result(page, 2);
      await page.click('#results summary');
      await page.waitFor(() => document.querySelector('#results pre.text'), [], BOUND);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true,
                   `the page scrolls sideways at ${width} px`);
      await page.screenshot(file, width, height);
      await page.close();
    }
  });
}
