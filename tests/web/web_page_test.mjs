// The web page, built as one file, opened from file:// in Debian's
// Chromium, headless, and used as a person would: maps picked with the
// buttons, results read off the page, files downloaded, a click made while a
// large map is copied, and the browser's own log of requests read.
//   node --test web_page_test.mjs      with LORVINK_PAGE (the built page),
//   LORVINK_WEB_TOOLS (node_modules with playwright-core and fflate) and,
//   optionally, LORVINK_CHROMIUM (default /usr/bin/chromium).
// Every wait is bounded, so a page that never answers fails in seconds.
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const PAGE = process.env.LORVINK_PAGE;
const require = createRequire(path.join(path.resolve(process.env.LORVINK_WEB_TOOLS), 'x.js'));
const { chromium } = require('playwright-core');
const { unzipSync } = require('fflate');
const SAMPLE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'examples', 'sample.bsp');
const BOUND = 20000;  // ms for any one thing the page is waited for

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

let browser;
let dir;
before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.LORVINK_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run', '--disable-quic'],
  });
  dir = mkdtempSync(path.join(tmpdir(), 'lorvink-web-'));
});
after(async () => {
  await browser?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// A fresh page from file://, with every request the browser makes recorded.
async function openPage() {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  page.setDefaultTimeout(BOUND);
  const requests = [];
  context.on('request', (request) => requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(pathToFileURL(PAGE).href);
  return { page, context, requests, errors };
}

function write(name, data) {
  const file = path.join(dir, name);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, data);
  return file;
}

// The result of the map at |index|, once it is done or failed.
async function result(page, index) {
  const row = page.locator('#results > li').nth(index);
  await row.and(page.locator('.done, .failed')).waitFor();
  return {
    row,
    state: await row.locator('.state').textContent(),
    console: await row.locator('pre.console').textContent(),
    status: await row.locator('.status').textContent(),
    downloads: await row.locator('a.download').count(),
  };
}

async function download(page, link) {
  const [file] = await Promise.all([page.waitForEvent('download'), link.click()]);
  return { name: file.suggestedFilename(), data: readFileSync(await file.path()) };
}

describe('the page', () => {
  test('the sample map, picked with the button: its size line, and its lump as a download', async () => {
    const { page, context, errors } = await openPage();
    // The button is reached from the keyboard: the first thing Tab focuses.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pick-maps');
    assert.equal(await page.locator('label[for=pick-maps]').textContent(), 'Choose maps…');
    const data = readFileSync(SAMPLE);
    await page.setInputFiles('#pick-maps', SAMPLE);
    const got = await result(page, 0);
    assert.equal(got.state, 'done');
    assert.equal(got.console, `Entities lump, size: ${data.readInt32LE(8)} offset: ${data.readInt32LE(4)}\n`);
    assert.equal(got.status, 'Exit status 0');
    const file = await download(page, got.row.locator('a.download'));
    assert.equal(file.name, 'sample.txt');
    assert.deepEqual(file.data, lumpOf(data));
    await got.row.locator('summary').click();
    assert.equal(await got.row.locator('pre.text').textContent(), lumpOf(data).toString('latin1'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("bad input gets the tool's own lines: another version, a short file", async () => {
    const { page, context } = await openPage();
    const cases = [
      ['v30.bsp', bsp(Buffer.from('{}\n'), { version: 30 }), 'done', 'Wrong bsp version, expected 29 found 30\n', 0],
      ['short.bsp', bsp(Buffer.alloc(0)).subarray(0, 100),
       'failed', 'Exception EInOutError in module lorvink.wasm at 00000050.\nRead beyond end of file.\n', 1],
      ['empty.bsp', Buffer.alloc(0),
       'failed', 'Exception EInOutError in module lorvink.wasm at 00000050.\nRead beyond end of file.\n', 1],
      ['past.bsp', bsp(Buffer.from('{}'), { length: 1000 }), 'failed',
       'Entities lump, size: 1000 offset: 124\nException EInOutError in module lorvink.wasm at 000000A0.\n' +
       'Read beyond end of file.\n', 1],
    ];
    await page.setInputFiles('#pick-maps', cases.map(([name, data]) => write(name, data)));
    for (const [index, [name, , state, text, status]] of cases.entries()) {
      const got = await result(page, index);
      assert.deepEqual([got.state, got.console, got.status, got.downloads],
                       [state, text, `Exit status ${status}`, 0], name);
    }
    await context.close();
  });

  test('three maps from a folder, two named alike: three results and a .zip of the three lumps', async () => {
    const { page, context } = await openPage();
    const maps = {
      'maps/a/e1m1.bsp': bsp(Buffer.from('{\n"classname" "a"\n}\n')),
      'maps/b/e1m1.bsp': bsp(Buffer.from('{\n"classname" "b"\n}\n')),
      'maps/e1m2.bsp': bsp(Buffer.from('{\n"classname" "c"\n}\n')),
    };
    for (const [name, data] of Object.entries(maps)) write(name, data);
    write('maps/readme.txt', 'not a map');
    await page.setInputFiles('#pick-folder', path.join(dir, 'maps'));
    assert.equal(await page.locator('#results > li').count(), 3);
    for (let i = 0; i < 3; i++) assert.equal((await result(page, i)).state, 'done');
    const archive = await download(page, page.locator('#download-all'));
    const entries = unzipSync(archive.data);
    const expected = Object.fromEntries(Object.entries(maps).map(([name, data]) => [name.replace(/\.bsp$/, '.txt'),
                                                                                   lumpOf(data)]));
    assert.deepEqual(Object.keys(entries).sort(), Object.keys(expected).sort());
    for (const [name, lump] of Object.entries(expected)) assert.deepEqual(Buffer.from(entries[name]), lump, name);
    await context.close();
  });

  test('maps dropped onto the page', async () => {
    const { page, context } = await openPage();
    const maps = [['one.bsp', bsp(Buffer.from('{ one }'))], ['two.bsp', bsp(Buffer.from('{ two }'))]];
    // A drop as the browser delivers one: a DataTransfer holding the files.
    const transfer = await page.evaluateHandle((files) => {
      const data = new DataTransfer();
      for (const [name, bytes] of files) data.items.add(new File([new Uint8Array(bytes)], name));
      return data;
    }, maps.map(([name, data]) => [name, [...data]]));
    await page.dispatchEvent('#drop', 'dragover', { dataTransfer: transfer });
    await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
    for (const [index, [name, data]] of maps.entries()) {
      const got = await result(page, index);
      assert.equal(await got.row.locator('.name').textContent(), name);
      const file = await download(page, got.row.locator('a.download'));
      assert.deepEqual(file.data, lumpOf(data), name);
    }
    await context.close();
  });

  test('a 64 MiB lump: the page answers a click while it is copied, and the result arrives', async () => {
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
      const { page, context } = await openPage();
      await page.setInputFiles('#pick-maps', small);
      await result(page, 0);
      await page.setInputFiles('#pick-maps', big);
      await page.locator('#results > li').nth(1).locator('.state', { hasText: 'working' }).waitFor();
      const seen = await page.evaluate(() => {
        const summary = document.querySelector('#results > li summary');
        summary.click();
        return { opened: summary.parentElement.open, big: document.querySelectorAll('#results .state')[1].textContent };
      });
      assert.ok(seen.opened, 'the click was answered');
      answered = seen.big === 'working';
      const got = await result(page, 1);
      assert.equal(got.console, `Entities lump, size: ${lump.length} offset: 124\n`);
      const file = await download(page, got.row.locator('a.download'));
      assert.ok(file.data.equals(lump), 'the download is the lump');
      await context.close();
    }
    assert.ok(answered, 'the click was answered while the big map was at work');
  });

  test('after the page has loaded, no request leaves it, and it works offline', async () => {
    const { page, context, requests } = await openPage();
    const loaded = requests.length;
    await context.setOffline(true);
    await page.setInputFiles('#pick-maps', [SAMPLE, write('other.bsp', bsp(Buffer.from('{}\n')))]);
    await result(page, 0);
    await result(page, 1);
    await download(page, page.locator('a.download').first());
    await download(page, page.locator('#download-all'));
    // Blobs and data are made inside the page: its worker, its downloads.
    const fromOutside = (list) => list.filter((url) => !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(fromOutside(requests.slice(0, loaded)), [pathToFileURL(PAGE).href], 'the page loads itself alone');
    assert.deepEqual(fromOutside(requests.slice(loaded)), [], 'requests after load');
    await context.close();
  });
});

// make screenshot: the page after a run of the sample map and a short file.
if (process.env.LORVINK_SCREENSHOT) {
  test('screenshot', async () => {
    const { page, context } = await openPage();
    await page.setViewportSize({ width: 960, height: 720 });
    await page.setInputFiles('#pick-maps', [SAMPLE, write('short.bsp', Buffer.alloc(100))]);
    const got = await result(page, 0);
    await result(page, 1);
    await got.row.locator('summary').click();
    await page.screenshot({ path: process.env.LORVINK_SCREENSHOT, fullPage: true });
    await context.close();
  });
}
