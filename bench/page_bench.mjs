// make bench, the web page: in each browser engine (tests/web/browsers.mjs),
// the page's time from the pick to the last map done, against that
// engine's floor in the same run (floor.html beside this script: each
// header and lump read with Blob.slice, a Blob made of the lump), for
//   a 64 MiB lump, one map;
//   a folder of 50 maps of the common shape: 3 MiB each, a lump of 20 to
//     70 KiB between the other lumps;
// and the most memory the browser's processes took above what they held
// before the pick, for a 256 MiB lump, the page's and the floor's, as a
// multiple of the lump. Each time is taken inside the page, from the pick's
// change event to the moment the last row is marked done; page and floor
// runs alternate, each in a fresh tab. Beside them, for reference and with
// no target, the floor shown as the page shows a result: the page itself,
// its script replaced by the floor's reads and then each map's rows as the
// page makes them (the size line, the status, a download link with its
// object URL, the preview, each state announced), to tell the page's own
// display from its runs. Prints medians and the spread, and which targets
// were missed (exit 1).
//   node page_bench.mjs PAGE WEB_TOOLS DIR [--runs N] [--engines a,b]
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { ENGINES, launch, missing } from '../tests/web/browsers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const [page, tools, dir] = args.filter((arg, i) => !arg.startsWith('--') && !args[i - 1]?.startsWith('--'));
const RUNS = Number(option('--runs', 7));
const engines = option('--engines', ENGINES.join(',')).split(',');
const TIME_TARGET = 1.25;  // the page's median, at most, as a multiple of the floor's
const MEMORY_TARGET = 2.5;  // the page's most memory above the start, at most, in lumps
const MiB = 1 << 20;

// A map of |size| bytes whose entities lump of |lump| bytes lies at
// |offset|, the rest filled as other lumps would be.
function makeMap(file, size, lump, offset) {
  if (existsSync(file) && statSync(file).size === size) return;
  const data = Buffer.alloc(size, 0x5a);
  data.writeInt32LE(29, 0);
  data.writeInt32LE(offset, 4);
  data.writeInt32LE(lump, 8);
  const line = Buffer.from('{\n"classname" "lamp"\n"origin" "0 0 0"\n}\n');
  for (let at = 0; at < lump; at += line.length) line.copy(data, offset + at, 0, Math.min(line.length, lump - at));
  writeFileSync(file, data);
}

mkdirSync(path.join(dir, 'folder'), { recursive: true });
const big = path.join(dir, 'lump64m.bsp');
makeMap(big, 124 + 64 * MiB, 64 * MiB, 124);
const huge = path.join(dir, 'lump256m.bsp');
makeMap(huge, 124 + 256 * MiB, 256 * MiB, 124);
const folder = [];
for (let i = 0; i < 50; i++) {
  const file = path.join(dir, 'folder', `m${String(i).padStart(2, '0')}.bsp`);
  const lump = 20 * 1024 + ((i * 7919) % 50) * 1024;
  makeMap(file, 3 * MiB, lump, 124 + ((i * 104729) % (2 * MiB)));
  folder.push(file);
}

// Milliseconds from the pick of |files| to the last of them done.
async function timed(browser, url, files) {
  const tab = await browser.open(url);
  try {
    await tab.evaluate((count) => {
      const results = document.getElementById('results');
      document.addEventListener('change', () => {
        window.benchStart = performance.now();
      }, true);
      new MutationObserver(() => {
        if (window.benchEnd === undefined && results.querySelectorAll('li.done').length === count) {
          window.benchEnd = performance.now();
        }
      }).observe(results, { subtree: true, childList: true, attributes: true, characterData: true });
    }, files.length);
    await tab.pick('#pick-maps', files);
    await tab.waitFor(() => window.benchEnd !== undefined, [], 600000);
    return await tab.evaluate(() => window.benchEnd - window.benchStart);
  } finally {
    await tab.close();
  }
}

// Every process under |root|, itself included.
function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const fields = readFileSync(`/proc/${entry}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
      const parent = Number(fields[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    found.push(pid);
    for (const child of children.get(pid) || []) walk(child);
  };
  walk(root);
  return found;
}

function statusField(pid, field) {
  try {
    const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return match ? Number(match[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

// The most memory the browser's processes took, above what they held
// before the pick, for one run of |files|: each process's resident peak is
// reset before the pick (clear_refs 5) and read after the last map is done.
async function peakMemory(browser, url, files) {
  const tab = await browser.open(url);
  try {
    const before = new Map(processTree(browser.pid).map((pid) => [pid, statusField(pid, 'VmRSS')]));
    for (const pid of before.keys()) {
      try {
        writeFileSync(`/proc/${pid}/clear_refs`, '5');
      } catch {
        // not ours to reset: its peak counts from its start
      }
    }
    await tab.pick('#pick-maps', files);
    await tab.waitFor((n) => document.querySelectorAll('#results li.done').length === n, [files.length], 600000);
    let grown = 0;
    for (const pid of processTree(browser.pid)) grown += Math.max(0, statusField(pid, 'VmHWM') - (before.get(pid) || 0));
    return grown;
  } finally {
    await tab.close();
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const quartiles = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return [sorted[Math.floor((sorted.length - 1) / 4)], sorted[Math.ceil((3 * (sorted.length - 1)) / 4)]];
};
const spread = (list) => `${median(list).toFixed(0)} [${quartiles(list).map((x) => x.toFixed(0)).join('-')}]`;

// The floor shown as the page shows a result (see the top).
const SHOWN = `
const results = document.getElementById('results');
const announcer = document.getElementById('announcer');
const kept = [];
const element = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};
let queue = Promise.resolve();
document.getElementById('pick-maps').addEventListener('change', (event) => {
  for (const file of event.target.files) {
    const row = element('li', 'map waiting');
    const title = element('div', 'title');
    title.append(element('span', 'name', file.name), element('span', 'state', 'waiting'));
    row.append(title);
    results.append(row);
    const state = (name) => {
      row.className = 'map ' + name;
      row.querySelector('.state').textContent = name;
      announcer.textContent = file.name + ': ' + name;
    };
    queue = queue.then(async () => {
      state('working');
      const header = new DataView(await file.slice(0, 124).arrayBuffer());
      const offset = header.getInt32(4, true);
      const length = header.getInt32(8, true);
      const blob = new Blob([await file.slice(offset, offset + length).arrayBuffer()]);
      kept.push(blob);
      const shown = document.createDocumentFragment();
      shown.append(element('pre', 'console', 'Entities lump, size: ' + length + ' offset: ' + offset + '\\n'),
                   element('p', 'status', 'Exit status 0'));
      const name = file.name.replace(/\\.bsp$/i, '.txt');
      const link = element('a', 'download', 'Download ' + name);
      link.href = URL.createObjectURL(blob);
      link.download = name;
      const preview = element('details', 'preview');
      preview.append(element('summary', '', 'Show ' + name));
      preview.addEventListener('toggle', () => {}, { once: true });
      shown.append(link, preview);
      row.append(shown);
      state('done');
    });
  }
});
`;
// The page's policy lets its own script run by its hash: the copy's lets
// the floor's.
const shownHash = `'sha256-${createHash('sha256').update(SHOWN).digest('base64')}'`;
const pageHTML = readFileSync(page, 'utf8').replace(/(script-src )'sha256-[^']*'/, `$1${shownHash}`);
const scriptAt = pageHTML.indexOf('<script>', pageHTML.indexOf('<body'));
const shownFile = path.join(dir, 'floor-shown.html');
writeFileSync(shownFile, pageHTML.slice(0, scriptAt) + '<script>' + SHOWN
                         + pageHTML.slice(pageHTML.indexOf('</script>', scriptAt)));

const pageURL = pathToFileURL(path.resolve(page)).href;
const floorURL = pathToFileURL(path.join(here, 'floor.html')).href;
const shownURL = pathToFileURL(shownFile).href;
const urls = { page: pageURL, floor: floorURL, shown: shownURL };
const missed = [];
console.log(`the web page from file://, pick to the last map done (ms, median [25th-75th percentile] of ${RUNS});`);
console.log('memory: the most the browser\'s processes took above the start, in lumps, for a 256 MiB lump');
const header = `${'engine'.padEnd(36)} ${'case'.padEnd(18)} ${'page ms'.padStart(18)} ${'floor ms'.padStart(18)} `
             + `${'page/floor'.padStart(10)} ${'floor shown ms'.padStart(18)} ${'shown/floor'.padStart(11)}`;
console.log(header);
console.log('-'.repeat(header.length));
for (const engine of engines) {
  const why = missing(engine, path.resolve(tools));
  if (why) {
    console.log(`${engine}: not run: ${why}`);
    missed.push(`${engine}: not run`);
    continue;
  }
  const browser = await launch(engine, path.resolve(tools));
  try {
    for (const [what, files] of [['64 MiB lump', [big]], ['50 maps', folder]]) {
      const times = { page: [], floor: [], shown: [] };
      // A warm-up of each: the files in the page cache, the module compiled.
      for (const url of Object.values(urls)) await timed(browser, url, files);
      for (let i = 0; i < RUNS; i++) {
        const order = i % 2 === 0 ? ['page', 'floor', 'shown'] : ['shown', 'floor', 'page'];
        for (const which of order) times[which].push(await timed(browser, urls[which], files));
      }
      const ratio = median(times.page) / median(times.floor);
      console.log(`${browser.version.padEnd(36)} ${what.padEnd(18)} ${spread(times.page).padStart(18)} `
                  + `${spread(times.floor).padStart(18)} ${ratio.toFixed(2).padStart(10)} `
                  + `${spread(times.shown).padStart(18)} ${(median(times.shown) / median(times.floor)).toFixed(2).padStart(11)}`);
      if (ratio > TIME_TARGET) missed.push(`${browser.version}, ${what}: ${ratio.toFixed(2)} times the floor`);
    }
    const lump = 256 * MiB;
    const memory = { page: await peakMemory(browser, pageURL, [huge]), floor: await peakMemory(browser, floorURL, [huge]) };
    console.log(`${browser.version.padEnd(36)} ${'memory, 256 MiB'.padEnd(18)} ${(memory.page / lump).toFixed(2).padStart(18)} `
                + `${(memory.floor / lump).toFixed(2).padStart(18)}`);
    if (memory.page / lump > MEMORY_TARGET) {
      missed.push(`${browser.version}: ${(memory.page / lump).toFixed(2)} lumps of memory at 256 MiB`);
    }
  } finally {
    await browser.close();
  }
}
if (missed.length > 0) {
  console.log('page targets missed:\n  ' + missed.join('\n  '));
  process.exit(1);
}
console.log(`page targets held: in every engine at most ${TIME_TARGET} times its floor for a 64 MiB lump and for 50 `
            + `maps, at most ${MEMORY_TARGET} lumps of memory at 256 MiB`);
