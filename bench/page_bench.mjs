// make bench, the web page: in each browser engine (tests/web/browsers.mjs),
// the page's time from the pick to the last map done, against that
// engine's floor in the same run (floor.html beside this script: each
// header and lump read with Blob.slice, a Blob made of the lump), for
//   a 64 MiB lump, one map;
//   a folder of 50 maps of the common shape: 3 MiB each, a lump of 20 to
//     70 KiB between the other lumps;
//   3,000 maps of that shape (files with holes: only the header and the
//     lump are written);
// and the most memory the browser's processes took above what they held
// before the pick, for a 256 MiB lump, the page's and the floor's, as a
// multiple of the lump. Each time is taken inside the page, from the pick's
// change event to the moment the last row is marked done; page and floor
// runs alternate, each in a fresh tab. Beside them, for reference and with
// no target, the floor shown as the page once showed a result: the page
// itself, its script replaced by the floor's reads and then each map's
// full rows (the size line, the status, a download link with its object
// URL, the preview, each state announced), to tell the page's own display
// from its runs. And the longest task on the page's thread while its maps
// run (from the change event to the last map done): in Chromium the
// longest the browser reports (PerformanceObserver 'longtask') over the
// timed runs; elsewhere, in one more run, the longest gap between two turns
// of a timer that asks to run again at once. Prints medians and the
// spread, the load of the machine (/proc/loadavg) before and after each
// engine, and which targets were missed (exit 1).
//   node page_bench.mjs PAGE WEB_TOOLS DIR [--runs N] [--many-runs N] [--engines a,b] [--cases 64,50,3000]
//                       [--settle MS] [--also NAME=PAGE ...]
// --also alternates another build of the page with the rest, for
// comparing a change, with no target.
import { createHash } from 'node:crypto';
import { closeSync, ftruncateSync, mkdirSync, openSync, readFileSync, readSync, readdirSync, statSync, writeFileSync, writeSync,
         existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { ENGINES, launch, missing } from '../tests/web/browsers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const [page, tools, dir] = args.filter((arg, i) => !arg.startsWith('--') && !args[i - 1]?.startsWith('--'));
const RUNS = Number(option('--runs', 7));
const MANY_RUNS = Number(option('--many-runs', 3));  // the 3,000 maps take seconds a run
const SETTLE = Number(option('--settle', 1000));  // ms from the page's load to the pick
const engines = option('--engines', ENGINES.join(',')).split(',');
const chosen = option('--cases', '64,50,3000').split(',');
const also = args.flatMap((arg, i) => (args[i - 1] === '--also' ? [arg.split('=')] : []));
const MEMORY_TARGET = 2.5;  // the page's most memory above the start, at most, in lumps
const LONGEST_TASK = 200;  // ms, at most, for any task on the page's thread while maps run
const MiB = 1 << 20;

// A map of |size| bytes whose entities lump of |lump| bytes lies at
// |offset|, the rest filled as other lumps would be, or with |holes| left
// unwritten (read as zeros, held by no block on disk nor in the page cache).
function makeMap(file, size, lump, offset, { holes = false } = {}) {
  if (existsSync(file) && statSync(file).size === size) return;
  const data = Buffer.alloc(holes ? lump : size, 0x5a);
  const at = holes ? 0 : offset;
  const line = Buffer.from('{\n"classname" "lamp"\n"origin" "0 0 0"\n}\n');
  for (let done = 0; done < lump; done += line.length) line.copy(data, at + done, 0, Math.min(line.length, lump - done));
  const header = Buffer.alloc(124, 0x5a);
  header.writeInt32LE(29, 0);
  header.writeInt32LE(offset, 4);
  header.writeInt32LE(lump, 8);
  if (!holes) {
    header.copy(data, 0, 0, 12);
    writeFileSync(file, data);
    return;
  }
  const fd = openSync(file, 'w');
  try {
    writeSync(fd, header, 0, header.length, 0);
    writeSync(fd, data, 0, lump, offset);
    ftruncateSync(fd, size);
  } finally {
    closeSync(fd);
  }
}

// The maps of the common shape: 3 MiB each, a lump of 20 to 70 KiB.
function commonMaps(folder, count, options) {
  mkdirSync(folder, { recursive: true });
  const width = String(count - 1).length;
  return Array.from({ length: count }, (_, i) => {
    const file = path.join(folder, `m${String(i).padStart(width, '0')}.bsp`);
    makeMap(file, 3 * MiB, 20 * 1024 + ((i * 7919) % 50) * 1024, 124 + ((i * 104729) % (2 * MiB)), options);
    return file;
  });
}

const big = path.join(dir, 'lump64m.bsp');
const huge = path.join(dir, 'lump256m.bsp');
mkdirSync(dir, { recursive: true });
makeMap(big, 124 + 64 * MiB, 64 * MiB, 124);
makeMap(huge, 124 + 256 * MiB, 256 * MiB, 124);
// [name, maps, runs, target: the page's median, at most, as a multiple of the floor's]
const CASES = [
  ['64', '64 MiB lump', [big], RUNS, 1.25],
  ['50', '50 maps', commonMaps(path.join(dir, 'folder'), 50), RUNS, 1.5],
  ['3000', '3,000 maps', commonMaps(path.join(dir, 'many'), 3000, { holes: true }), MANY_RUNS, 1.5],
].filter(([key]) => chosen.includes(key));
// The header and lump of |file| read, into the page cache.
function warm(file) {
  const fd = openSync(file, 'r');
  try {
    const header = Buffer.alloc(124);
    readSync(fd, header, 0, 124, 0);
    readSync(fd, Buffer.alloc(header.readInt32LE(8)), 0, header.readInt32LE(8), header.readInt32LE(4));
  } finally {
    closeSync(fd);
  }
}
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// Milliseconds from the pick of |files| to the last of them done, and the
// longest task on the page's thread meanwhile that the browser reports (in
// Chromium; null elsewhere) or, with |probe|, the longest gap between two
// turns of a timer that asks to run again at once. Rows marked done are
// counted as they change, at a constant cost each: counting them all again
// at each change grows with the list.
async function timed(browser, url, files, probe = false) {
  const tab = await browser.open(url);
  try {
    // A second to settle, as a person takes before picking: the page's
    // workers, made as it loads, are then ready.
    await new Promise((resolve) => setTimeout(resolve, SETTLE));
    await tab.evaluate((count, withProbe) => {
      const results = document.getElementById('results');
      const bench = { longest: null, tasks: [] };
      window.bench = bench;
      if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
        new PerformanceObserver((list) => bench.tasks.push(...list.getEntries().map((e) => [e.startTime, e.duration])))
          .observe({ type: 'longtask', buffered: true });
        bench.longest = 0;
      }
      document.addEventListener('change', () => {
        bench.start = performance.now();
        if (!withProbe) return;
        bench.longest = 0;
        let last = performance.now();
        const turn = () => {
          const now = performance.now();
          bench.longest = Math.max(bench.longest, now - last);
          last = now;
          if (bench.end === undefined) setTimeout(turn, 0);
        };
        setTimeout(turn, 0);
      }, true);
      const counted = new WeakSet();
      let done = 0;
      const take = (node) => {
        if (node.nodeType === 1 && node.tagName === 'LI' && !counted.has(node) && node.classList.contains('done')) {
          counted.add(node);
          done++;
        }
      };
      new MutationObserver((changes) => {
        for (const change of changes) {
          if (change.type === 'attributes') take(change.target);
          else for (const node of change.addedNodes) take(node);
        }
        if (bench.end === undefined && done === count) bench.end = performance.now();
      }).observe(results, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    }, files.length, probe);
    await tab.pick('#pick-maps', files);
    // A page whose thread is held longer than the driver waits for an
    // answer (the floor shown, with thousands of rows, under load) is
    // waited for again.
    for (const bound = Date.now() + 1800000; ;) {
      try {
        await tab.waitFor(() => window.bench.end !== undefined, [], 1800000);
        break;
      } catch (error) {
        if (Date.now() > bound) throw error;
      }
    }
    // Only the part of a long task after the change event counts: the
    // browser's own handling of the picked files before it is not the page's.
    return await tab.evaluate((withProbe) => {
      const { start, end, tasks, longest } = window.bench;
      const during = tasks.filter(([at, length]) => at + length > start && at < end)
        .map(([at, length]) => at + length - Math.max(at, start));
      return { ms: end - start, longest: withProbe || longest === null ? longest : Math.max(0, ...during) };
    }, probe);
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
// A longest task of 0 is one where the browser reported none (each it
// reports is 50 ms or more).
const shownLongest = (ms) => (ms === 0 ? '< 50' : ms.toFixed(0));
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
const urls = { page: pageURL, floor: floorURL, shown: shownURL,
               ...Object.fromEntries(also.map(([name, file]) => [name, pathToFileURL(path.resolve(file)).href])) };
const missed = [];
const held = [];
console.log(`the web page from file://, pick to the last map done (ms, median [25th-75th percentile] of ${RUNS}, `
            + `of ${MANY_RUNS} for 3,000 maps);`);
console.log('memory: the most the browser\'s processes took above the start, in lumps, for a 256 MiB lump;');
console.log('longest task: the longest on the page\'s thread while its maps ran, ms (Chromium: reported by the '
            + 'browser, the most over the runs, "< 50" when it reported none, as it reports 50 ms and over; '
            + 'elsewhere: the longest gap between turns of a timer, one run)');
const header = `${'engine'.padEnd(36)} ${'case'.padEnd(18)} ${'page ms'.padStart(18)} ${'floor ms'.padStart(18)} `
             + `${'page/floor'.padStart(10)} ${'floor shown ms'.padStart(20)} ${'shown/floor'.padStart(11)} `
             + `${'longest task'.padStart(12)}`;
console.log(header);
console.log('-'.repeat(header.length));
for (const engine of engines) {
  const why = missing(engine, path.resolve(tools));
  if (why) {
    console.log(`${engine}: not run: ${why}`);
    missed.push(`${engine}: not run`);
    continue;
  }
  const loadBefore = load();
  const browser = await launch(engine, path.resolve(tools));
  try {
    for (const [, what, files, runs, target] of CASES) {
      const times = Object.fromEntries(Object.keys(urls).map((name) => [name, []]));
      let longest = null;
      // A warm-up of each: the files in the page cache, the module compiled;
      // for thousands of maps, the small cases' warm-up and a read of what
      // the runs read of each map.
      if (files.length < 1000) for (const url of Object.values(urls)) await timed(browser, url, files);
      else for (const file of files) warm(file);
      for (let i = 0; i < runs; i++) {
        const names = Object.keys(urls);
        for (const which of i % 2 === 0 ? names : names.reverse()) {
          const run = await timed(browser, urls[which], files);
          times[which].push(run.ms);
          if (which === 'page' && run.longest !== null) longest = Math.max(longest ?? 0, run.longest);
        }
      }
      longest ??= (await timed(browser, pageURL, files, true)).longest;
      const ratio = median(times.page) / median(times.floor);
      console.log(`${browser.version.padEnd(36)} ${what.padEnd(18)} ${spread(times.page).padStart(18)} `
                  + `${spread(times.floor).padStart(18)} ${ratio.toFixed(2).padStart(10)} `
                  + `${spread(times.shown).padStart(20)} ${(median(times.shown) / median(times.floor)).toFixed(2).padStart(11)} `
                  + `${shownLongest(longest).padStart(12)}`);
      for (const [name] of also) {
        console.log(`${''.padEnd(36)} ${('  ' + name).padEnd(18)} ${spread(times[name]).padStart(18)} ${''.padStart(18)} `
                    + `${(median(times[name]) / median(times.floor)).toFixed(2).padStart(10)}`);
      }
      const verdict = `${browser.version}, ${what}: ${ratio.toFixed(2)} times the floor (at most ${target})`;
      (ratio > target ? missed : held).push(verdict);
      const taskVerdict = `${browser.version}, ${what}: longest task ${shownLongest(longest)} ms (at most ${LONGEST_TASK})`;
      (longest > LONGEST_TASK ? missed : held).push(taskVerdict);
    }
    const lump = 256 * MiB;
    const memory = { page: await peakMemory(browser, pageURL, [huge]), floor: await peakMemory(browser, floorURL, [huge]) };
    console.log(`${browser.version.padEnd(36)} ${'memory, 256 MiB'.padEnd(18)} ${(memory.page / lump).toFixed(2).padStart(18)} `
                + `${(memory.floor / lump).toFixed(2).padStart(18)}`);
    const memoryVerdict = `${browser.version}: ${(memory.page / lump).toFixed(2)} lumps of memory at 256 MiB (at most ${MEMORY_TARGET})`;
    (memory.page / lump > MEMORY_TARGET ? missed : held).push(memoryVerdict);
  } finally {
    await browser.close();
  }
  console.log(`${browser.version}: load average before ${loadBefore}, after ${load()}`);
}
if (held.length > 0) console.log('page targets held:\n  ' + held.join('\n  '));
if (missed.length > 0) {
  console.log('page targets missed:\n  ' + missed.join('\n  '));
  process.exit(1);
}
