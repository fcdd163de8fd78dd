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
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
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
async function download(page, selector, { digest = false } = {}) {
  const before = await page.evaluate(() => window.lorvinkTest.downloads.length);
  await clickArriving(page, selector);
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
        status: 'Exit status 0', unfinished: null, downloads: 1, read: 124 + data.readInt32LE(8),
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
      // [name, contents or sparse size, state, console, status, bytes read]
      const table = [
        ['v30.bsp', bsp(Buffer.from('{}\n'), { version: 30 }), 'left alone', 'Wrong bsp version, expected 29 found 30\n',
         0, 124],
        ['short.bsp', bsp(Buffer.alloc(0)).subarray(0, 100), 'failed', EOF('00000050'), 1, 100],
        ['empty.bsp', Buffer.alloc(0), 'failed', EOF('00000050'), 1, 0],
        ['past.bsp', bsp(Buffer.from('{}'), { length: 1000 }), 'failed',
         'Entities lump, size: 1000 offset: 124\n' + EOF('000000A0'), 1, 126],
        // A file of 1 GiB that is no map: refused after its header.
        ['huge.bin', 1 << 30, 'left alone', 'Wrong bsp version, expected 29 found 0\n', 0, 124],
        // Bytes past the lump are never read.
        ['trailing.bsp', Buffer.concat([bsp(Buffer.from('{ x }')), Buffer.alloc(4096, 7)]), 'done',
         'Entities lump, size: 5 offset: 124\n', 0, 129],
      ];
      const files = table.map(([name, data]) => (typeof data === 'number' ? sparse(name, data) : write(name, data)));
      await page.pick('#pick-maps', files);
      for (const [index, [name, , state, text, status, read]] of table.entries()) {
        const got = await result(page, index);
        assert.deepEqual([got.state, got.console, got.status, got.downloads, got.read],
                         [state, text, `Exit status ${status}`, state === 'done' ? 1 : 0, read], name);
      }
      // Counted from outside the page's code, by the page and its workers
      // together: not a byte more than the tool read.
      assert.equal(await page.evaluate(() => window.lorvinkTest.mapBytesRead),
                   table.reduce((sum, [, , , , , read]) => sum + read, 0));
    },
  },
  {
    name: 'a folder of maps, capitalised extensions among them, two named alike: their results and a .zip of their lumps',
    needs: ['pickFolder'],
    async run(page) {
      const maps = {
        'maps/a/e1m1.bsp': bsp(Buffer.from('{\n"classname" "a"\n}\n')),
        'maps/b/e1m1.BSP': bsp(Buffer.from('{\n"classname" "b"\n}\n')),
        'maps/e1m2.Bsp': bsp(Buffer.from('{\n"classname" "c"\n}\n')),
      };
      for (const [name, data] of Object.entries(maps)) write(name, data);
      write('maps/readme.txt', 'not a map');
      await page.pickFolder('#pick-folder', path.join(dir, 'maps'));
      await page.waitFor(() => document.querySelectorAll('#results > li.map').length === 3, [], BOUND);
      for (let i = 0; i < 3; i++) assert.equal((await result(page, i)).state, 'done');
      const archive = await download(page, '#download-all');
      assert.equal(archive.name, 'lorvink-texts.zip');
      const entries = unzipSync(archive.data);
      const expected = Object.fromEntries(Object.entries(maps).map(([name, data]) => [name.replace(/\.bsp$/i, '.txt'),
                                                                                     lumpOf(data)]));
      assert.deepEqual(Object.keys(entries).sort(), Object.keys(expected).sort());
      for (const [name, lump] of Object.entries(expected)) assert.deepEqual(Buffer.from(entries[name]), lump, name);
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
      // few at a time as browsers list a large folder.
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
        const event = new Event('drop', { bubbles: true, cancelable: true });
        const items = [maps, empty].map((entry) => ({ kind: 'file', webkitGetAsEntry: () => entry }));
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
      assert.equal(await page.evaluate(() => document.querySelector('#results > li.note').textContent),
                   'No map in empty: no file there ends in .bsp.');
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
    async run(page, open) {
      const lump = Buffer.alloc(64 << 20, '{\n"classname" "lamp"\n}\n');
      const big = write('big.bsp', bsp(lump));
      const small = write('small.bsp', bsp(Buffer.from('{}\n')));
      // The click is made, and the page read, in one task of the page's own
      // thread while the big map is at work. Were the tool run on that thread,
      // the task could only run after it, and would always find it finished;
      // a try that finds it finished proves nothing either way and is made
      // again, on a new page.
      let answered = false;
      for (let attempt = 0; attempt < 5 && !answered; attempt++) {
        const tab = attempt === 0 ? page : await open();
        await tab.pick('#pick-maps', [small]);
        await result(tab, 0);
        await tab.pick('#pick-maps', [big]);
        // At work, or already past it: a map that went by between two looks
        // makes a try that proves nothing.
        await tab.waitFor(() => {
          const state = document.querySelectorAll('#results .state')[1];
          return state && !/waiting/.test(state.textContent);
        }, [], BOUND);
        const seen = await tab.evaluate(() => {
          const summary = document.querySelector('#results > li summary');
          summary.click();
          return { opened: summary.parentElement.open, big: document.querySelectorAll('#results .state')[1].textContent };
        });
        assert.ok(seen.opened, 'the click was answered');
        answered = seen.big === 'working';
        const got = await result(tab, 1, LONG_BOUND);
        assert.equal(got.console, `Entities lump, size: ${lump.length} offset: 124\n`);
        // A map this large runs alone, its header read once all the same.
        assert.equal(await tab.evaluate(() => window.lorvinkTest.mapBytesRead), 124 + 3 + 124 + lump.length,
                     'the maps read, by the page and its workers');
        const file = await download(tab, '#results > li:nth-child(2) a.download', { digest: true });
        assert.deepEqual([file.size, file.sha256], [lump.length, sha256(lump)], 'the download is the lump');
        if (tab !== page) await tab.close();
      }
      assert.ok(answered, 'the click was answered while the big map was at work');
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
        // A page that went on starting workers would have started more
        // by now; one that stopped has not, however long the wait.
        await new Promise((resolve) => setTimeout(resolve, 500));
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
      await tab.pick('#pick-maps', [write('b.bsp', bsp(Buffer.from('{ b }')))]);
      const b = await result(tab, 1, LONG_BOUND);
      assert.equal(b.state, 'done');
      assert.equal(b.console, 'Entities lump, size: 5 offset: 124\n');
      await tab.close();
    },
  },
  {
    name: 'a .zip asked for behind maps whose worker is then ended still arrives, from the next worker',
    async run(page, open) {
      const tab = await open('#one-worker');
      const texts = [['a.bsp', '{ a }'], ['x.bsp', '{ x }']];
      await tab.pick('#pick-maps', texts.map(([name, lump]) => write(name, bsp(Buffer.from(lump)))));
      await result(tab, 1);
      // The next map's result is held back, so the page still counts it at
      // work when the .zip is handed to the same worker, and that worker is
      // ended as soon as the .zip is handed to it.
      await tab.evaluate(() => {
        window.lorvinkTest.held = [];
        const post = Worker.prototype.postMessage;
        Worker.prototype.postMessage = function (message, transfer) {
          const posted = post.call(this, message, transfer);
          if (message && message.kind === 'zip' && !window.lorvinkTest.zipStruck) {
            window.lorvinkTest.zipStruck = true;
            this.terminate();
          }
          return posted;
        };
      });
      await tab.pick('#pick-maps', [write('held.bsp', bsp(Buffer.from('{ held }')))]);
      await tab.waitFor(() => window.lorvinkTest.held.length === 1, [], BOUND);
      const archive = await download(tab, '#download-all');
      assert.deepEqual(Object.keys(unzipSync(archive.data)).sort(), ['a.txt', 'x.txt']);
      const held = await result(tab, 2);
      assert.equal(held.state, 'failed');
      assert.ok(held.unfinished.includes('its worker ended'), held.unfinished);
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

describe(`the page in ${ENGINE}`, () => {
  // |hash|: the switches of the tests' record (browsers.mjs), if any.
  const open = (hash = '') => browser.open(pathToFileURL(PAGE).href + hash);
  for (const { name, needs = [], run } of [...cases, ...scaleCases]) {
    test(name, async (t) => {
      const lacking = needs.find((need) => browser.cannot[need]);
      if (lacking) {
        t.skip(browser.cannot[lacking]);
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
// another version and a short file.
if (process.env.LORVINK_SCREENSHOT) {
  test('screenshot', async () => {
    const page = await browser.open(pathToFileURL(PAGE).href);
    await page.pick('#pick-maps', [SAMPLE, write('e1m1.bsp', bsp(Buffer.from('{}'), { version: 30 })),
                                   write('short.bsp', Buffer.alloc(100))]);
    await result(page, 2);
    await page.click('#results summary');
    await page.waitFor(() => document.querySelector('#results pre.text'), [], BOUND);
    await page.screenshot(process.env.LORVINK_SCREENSHOT, 960, 720);
    await page.close();
  });
}
