// The page: maps in, the tool's own console text and .txt files out. The
// tool runs in workers (worker.js), each map in one of them, side by side
// where the machine has the cores; the maps are shown one after another in
// the order they came; nothing leaves the machine. Whatever becomes of a
// run, its map ends done, left alone or failed, and the maps after it still
// run: a worker that ends or fails is let go, and the maps it had not
// started go to a fresh one.
import workerSource from 'worker-source';

const results = document.getElementById('results');
const announcer = document.getElementById('announcer');
const allButton = document.getElementById('download-all');
const dropZone = document.getElementById('drop');
const written = [];  // [zip entry name, Blob] of every .txt so far
const PREVIEW_BYTES = 64 * 1024;
// Bytes the page reads at a time for a worker that cannot (in WebKit, 8%
// less time for a 64 MiB lump than 8 MiB at a time).
const PAGE_STEP = 32 << 20;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Each state a line of its own in the live region (a log), so that a
// state followed at once by the next map's is still there to be read out.
function announce(text) {
  announcer.append(element('p', '', text));
  while (announcer.childElementCount > 20) announcer.firstElementChild.remove();
}

// The workers: at most POOL at once, each running one map at a time, and
// handed the next before it is done, so that it never waits on the page.
// They are made when the page loads, so that the first map finds them
// ready, and again after one has ended. A worker is handed nothing before
// it has said it is alive, and one that has not within START_BOUND is let
// go. From then on it holds a lock named after it for its whole life: when
// the page is granted that lock, the worker has ended, closed, crashed or
// out of memory alike.
const POOL = Math.max(1, Math.min(navigator.hardwareConcurrency || 1, 4));
const AHEAD = 4;  // maps handed to one worker at a time: the one it runs and those after it
const START_BOUND = 10000;  // ms for a new worker to say it is alive
const MOST_FAILED_STARTS = 3;  // in a row, before the maps waiting for a worker are failed
// A map larger than this runs alone (as LARGE in worker.js): the memory a
// run takes is as large as its lump.
const LARGE = 32 << 20;
const pool = [];  // the workers, each { name, port, ready, gone, jobs: what it was handed, oldest first }
let workerURL = null;
let nextId = 1;
let failedStarts = 0;
let unwatchedNoted = false;

function startWorker() {
  workerURL ??= URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
  const name = `lorvink-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const started = { name, jobs: [], ready: false, gone: false, port: new Worker(workerURL, { name }) };
  started.startBound = setTimeout(() => letGo(started, null), START_BOUND);
  started.port.onmessage = (event) => {
    const message = event.data;
    if (message.kind === 'alive') {
      clearTimeout(started.startBound);
      started.ready = true;
      started.readsBlobs = message.readsBlobs;
      failedStarts = 0;
      if (message.watched) {
        navigator.locks.request(name, () => letGo(started, 'its worker ended'));
      } else if (!unwatchedNoted) {
        unwatchedNoted = true;
        note('This browser lends the page no locks here (as when it is opened over plain HTTP), so the page cannot '
             + 'learn that the browser has ended one of its workers: the map that worker was running would stay '
             + '"working". Opened from a file or over HTTPS, such a map ends as failed and the rest go on.');
      }
      dispatch();
      return;
    }
    const job = started.jobs.find((j) => j.id === message.id);
    if (!job) return;
    if (message.kind === 'large') {
      started.jobs.splice(started.jobs.indexOf(job), 1);
      job.large();
      dispatch();
      return;
    }
    if (message.kind === 'progress' || message.kind === 'need') {
      job.event(message, (answer, moved) => {
        try {
          started.port.postMessage({ ...answer, id: job.id }, moved);
        } catch (error) {
          letGo(started, `the map's bytes could not be handed to its worker (${error.name})`);
        }
      });
      return;
    }
    started.jobs.splice(started.jobs.indexOf(job), 1);
    if (message.kind === 'failed') {
      job.end({ why: `the run stopped on an error (${message.error})` });
      letGo(started, null);  // what it was handed after that map goes to a fresh worker
    } else {
      job.end({ answer: message });
    }
    dispatch();
  };
  started.port.onerror = (event) => {
    event.preventDefault();
    letGo(started, 'its worker stopped on an error' + (event.message ? ` (${event.message})` : ''));
  };
  started.port.onmessageerror = () => letGo(started, 'a message from its worker could not be read');
  pool.push(started);
  return started;
}

// Ends |stopped|. The oldest job it was handed is the one it was running,
// which ends with |why| (unless |why| is null: none was to blame); the
// jobs it had not started are handed to another worker.
function letGo(stopped, why) {
  if (stopped.gone) return;
  stopped.gone = true;
  clearTimeout(stopped.startBound);
  stopped.port.terminate();
  pool.splice(pool.indexOf(stopped), 1);
  const jobs = stopped.jobs.splice(0);
  if (why !== null && jobs.length > 0) jobs.shift().end({ why });
  for (const job of jobs.reverse()) job.again();
  // Workers that end before they are alive, again and again, are not
  // started again while another is alive, which runs what waits; with none
  // left, what waits fails, with the reason.
  if (!stopped.ready && ++failedStarts >= MOST_FAILED_STARTS && pool.length === 0) {
    failedStarts = 0;
    for (const item of waiting.splice(0)) item.fail('no worker could be started to run it');
    show();
  }
  dispatch();
}

// The worker to hand a job to: an idle one that is alive, else the least
// busy one that is alive; while there is room, a new one is started
// besides, for the jobs after this (after starts that failed in a row,
// only when no other is left). Null when none is alive yet: the job waits
// for the next to say so. Throws what the start threw when no worker is
// left to run the job.
function freeWorker() {
  const alive = pool.filter((w) => w.ready);
  const idle = alive.find((w) => w.jobs.length === 0);
  if (idle) return idle;
  if (pool.length < POOL && (failedStarts < MOST_FAILED_STARTS || pool.length === 0)) {
    try {
      startWorker();
    } catch (error) {
      failedStarts++;
      if (pool.length === 0) throw error;
    }
  }
  if (alive.length === 0) return null;
  return alive.reduce((a, b) => (b.jobs.length < a.jobs.length ? b : a));
}

// Hands |message| to |target| as a job, with what |ahead| (a promise of
// [more of the message, what it moves]) adds to it, if anything. Messages
// to one worker leave in the order they were handed. A message that cannot
// be delivered ends its job.
function hand(target, message, job, transfer = [], ahead = null) {
  job.id = nextId++;
  target.jobs.push(job);
  const post = ([more, moved] = [{}, []]) => {
    if (!target.jobs.includes(job)) return;  // ended or handed again meanwhile
    try {
      target.port.postMessage({ ...message, ...more, id: job.id }, [...transfer, ...moved]);
    } catch (error) {
      target.jobs.splice(target.jobs.indexOf(job), 1);
      job.end({ why: `the message could not be handed to its worker (${error.name})` });
      dispatch();
    }
  };
  if (!ahead && !target.posting) {
    post();
    return;
  }
  target.posting = (target.posting ?? Promise.resolve()).then(() => ahead ?? undefined).then(post);
}

// A worker that cannot read the map asks for each slice the tool reads, and
// a run that meets one it lacks starts again once it is there. The tool's
// first read is the same for every map (the bytes at its start), so once a
// map has asked for it, the page reads that read of each map ahead (cut at
// the map's end) and hands it over with the map: a run and a wait fewer for
// each.
let firstRead = null;

function readAhead(file) {
  if (!firstRead) return null;
  const end = Math.min(firstRead.end, file.size);
  if (end <= firstRead.start) return null;
  return file.slice(firstRead.start, end).arrayBuffer().then(
    (bytes) => [{ slices: [{ start: firstRead.start, end, bytes }] }, [bytes]],
    (error) => [{ slices: [{ start: firstRead.start, end, error: error.name }] }, []]);
}

// Maps (and .zip requests) not yet handed to a worker, in the order they
// came, and every map the page was given, shown in that order.
const waiting = [];
const maps = [];

function dispatch() {
  while (waiting.length > 0) {
    const inFlight = pool.flatMap((w) => w.jobs).filter((job) => job.map);
    if (inFlight.some((job) => job.map.alone) || (waiting[0].alone && inFlight.length > 0)) return;
    let target;
    try {
      target = freeWorker();
    } catch (error) {
      waiting.shift().fail(`the page met an error (${error.name}: ${error.message})`);
      show();
      continue;
    }
    if (!target || target.jobs.length >= AHEAD) return;
    if (waiting[0].zip) {
      waiting.shift().handTo(target);
      continue;
    }
    const map = waiting.shift();
    const ahead = target.readsBlobs === false ? readAhead(map.file) : null;
    let asked = ahead !== null;
    const job = {
      map,
      event: (reply, send) => {
        if (reply.kind === 'progress') {
          map.progress(reply);
          return;
        }
        if (!asked) firstRead = { start: reply.start, end: reply.wanted };
        asked = true;
        sendSlices(map.file, reply, send, map.progress);
      },
      end: (outcome) => {
        map.outcome = outcome;
        show();
      },
      again: () => waiting.unshift(map),
      large: () => {
        map.alone = true;
        waiting.unshift(map);
      },
    };
    hand(target, { kind: 'run', path: map.path, file: map.file, alone: map.alone }, job, [], ahead);
  }
}

// The console bytes as the tool wrote them, CR LF and bare LF alike, shown
// as lines.
function consoleText(chunks) {
  const bytes = new Uint8Array(chunks.reduce((n, c) => n + c.byteLength, 0));
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder('latin1').decode(bytes).replace(/\r\n/g, '\n');
}

function downloadLink(name, blob) {
  const link = element('a', 'download', 'Download ' + name.split('/').pop());
  link.href = URL.createObjectURL(blob);
  link.download = name.split('/').pop();
  return link;
}

// A name for the zip that no other entry has: the map's relative path with
// .txt in place of its extension; a second pick of the same name without a
// folder gets " (2)".
function entryName(path) {
  let name = path;
  for (let n = 2; written.some(([taken]) => taken === name); n++) {
    name = path.replace(/(\.[^./]*)?$/, ` (${n})$1`);
  }
  return name;
}

function mebibytes(bytes) {
  return (bytes / (1 << 20)).toFixed(1) + ' MiB';
}

// A bar with the bytes done, shown once a map has been at work for a
// second.
function progressOf(row) {
  const box = element('div', 'progress');
  const bar = element('progress');
  const label = element('span', 'progress-text', 'Starting');
  box.append(bar, ' ', label);
  let shown = false;
  const show = () => {
    shown = true;
    row.append(box);
  };
  const timer = setTimeout(show, 1000);
  return {
    update({ phase, done, total }) {
      bar.max = total;
      bar.value = done;
      const what = phase === 'read' ? 'Reading the map' : 'Writing the text';
      label.textContent = `${what}: ${mebibytes(done)} of ${mebibytes(total)}`;
    },
    end() {
      clearTimeout(timer);
      if (shown) box.remove();
    },
  };
}

// Bytes |start| to |end| of |file|, read by the page for a worker that
// cannot read it itself, and sent in slices.
async function sendSlices(file, { start, end }, send, progress) {
  const slices = [];
  const moved = [];
  for (let from = start; from < end; from += PAGE_STEP) {
    const stop = Math.min(end, from + PAGE_STEP);
    try {
      const bytes = await file.slice(from, stop).arrayBuffer();
      slices.push({ start: from, end: stop, bytes });
      moved.push(bytes);
    } catch (error) {
      slices.push({ start: from, end, error: error.name });
      break;
    }
    if (end - start > PAGE_STEP) progress({ kind: 'progress', phase: 'read', done: stop - start, total: end - start });
  }
  send({ kind: 'slices', slices }, moved);
}

function addMap(path, file) {
  const row = element('li', 'map waiting');
  const title = element('div', 'title');
  title.append(element('span', 'name', path), element('span', 'state', 'waiting'));
  row.append(title);
  results.append(row);
  const map = { row, path, file, alone: file.size > LARGE, outcome: null, shown: false, bar: null, last: null };
  map.fail = (why) => {
    map.outcome = { why };
  };
  map.progress = (event) => {
    map.last = event;
    map.bar?.update(event);
  };
  maps.push(map);
  waiting.push(map);
  dispatch();
  show();
}

function note(text) {
  results.append(element('li', 'note', text));
  announce(text);
}

function setState(row, path, name) {
  row.className = 'map ' + name.replace(/ /g, '-');
  row.querySelector('.state').textContent = name;
  announce(`${path}: ${name}`);
}

// The maps shown one after another in the order they came, each working,
// then done, left alone or failed, whichever worker ran it and whenever.
// Each state is its own change, with the page's other work between, for
// the live region's listeners.
let shownUpTo = 0;
let showing = false;
async function show() {
  if (showing) return;
  showing = true;
  try {
    while (shownUpTo < maps.length) {
      const map = maps[shownUpTo];
      if (!map.shown) {
        map.shown = true;
        setState(map.row, map.path, 'working');
        map.bar = progressOf(map.row);
        if (map.last) map.bar.update(map.last);
        await null;
      }
      if (!map.outcome) break;
      finish(map);
      shownUpTo++;
      await null;
    }
  } finally {
    showing = false;
  }
}

// Never throws: whatever happens, the map ends in a state.
function finish({ row, path, outcome, bar }) {
  try {
    if (outcome.why === undefined) {
      showAnswer(row, path, outcome.answer);
      return;
    }
    unfinished(row, path, outcome.why);
  } catch (error) {
    unfinished(row, path, `the page met an error (${error.name}: ${error.message})`);
  } finally {
    bar.end();
  }
}

function unfinished(row, path, why) {
  row.append(element('p', 'unfinished', `The page could not finish this map: ${why}. Nothing shown here came from the tool.`));
  setState(row, path, 'failed');
}

function showAnswer(row, path, answer) {
  // Built whole before any of it is shown, so a result is never half there.
  const shown = document.createDocumentFragment();
  shown.append(element('pre', 'console', consoleText(answer.printed)), element('p', 'status', 'Exit status ' + answer.status));
  const texts = [];
  for (const [outputPath, blob] of answer.outputs) {
    const preview = element('details', 'preview');
    preview.append(element('summary', '', 'Show ' + outputPath.split('/').pop()));
    preview.addEventListener('toggle', () => showPreview(preview, blob), { once: true });
    shown.append(downloadLink(outputPath, blob), preview);
    texts.push([entryName(outputPath), blob]);
  }
  row.dataset.read = answer.read;  // the bytes of the map read to serve the tool's reads
  row.append(shown);
  written.push(...texts);
  // Status 0 with no file written: the tool left the map alone (a map of
  // another version), which is not a copy done.
  setState(row, path, answer.status !== 0 ? 'failed' : answer.outputs.length > 0 ? 'done' : 'left alone');
  allButton.classList.toggle('unready', written.length < 2);
}

async function showPreview(preview, blob) {
  let text;
  try {
    text = new TextDecoder('latin1').decode(await blob.slice(0, PREVIEW_BYTES).arrayBuffer());
    if (blob.size > PREVIEW_BYTES) text += '\n[…]';
  } catch (error) {
    text = `The page could not read the text (${error.name}).`;
  }
  preview.append(element('pre', 'text', text));
}

const isMap = (name) => /\.bsp$/i.test(name);

// Every map under a dropped folder, as `find DIR -iname '*.bsp'` finds
// them.
async function walk(entry, found) {
  if (entry.isFile) {
    if (isMap(entry.name)) found.push([entry.fullPath.replace(/^\//, ''), entry]);
    return;
  }
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const child of batch) await walk(child, found);
  }
}

const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));

function addFiles(files) {
  // Chromium learns a picked file's size from its browser process the first
  // time it is asked, as when the file is handed to a worker: asked for all
  // at once here, it costs a fraction of what it costs one map at a time
  // while the workers are reading.
  let bytes = 0;
  for (const file of files) bytes += file.size;
  if (bytes >= 0) for (const file of files) addMap(file.webkitRelativePath || file.name, file);
}

document.getElementById('pick-maps').addEventListener('change', (event) => {
  addFiles(event.target.files);
  event.target.value = '';
});
document.getElementById('pick-folder').addEventListener('change', (event) => {
  const files = [...event.target.files];
  const maps = files.filter((file) => isMap(file.name));
  if (maps.length === 0) {
    const folder = files.length > 0 ? files[0].webkitRelativePath.split('/')[0] : 'the chosen folder';
    note(`No map in ${folder}: no file there ends in .bsp.`);
  }
  addFiles(maps);
  event.target.value = '';
});

// A drop anywhere on the page is taken: dropped files never open in place
// of the page and its results.
let dragDepth = 0;
document.addEventListener('dragenter', () => {
  dragDepth++;
  dropZone.classList.add('over');
});
document.addEventListener('dragleave', () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    dropZone.classList.remove('over');
  }
});
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  dragDepth = 0;
  dropZone.classList.remove('over');
  const items = [...(event.dataTransfer?.items ?? [])];
  const entries = items.map((item) => item.webkitGetAsEntry?.() ?? null);
  if (!entries.some((entry) => entry?.isDirectory)) {
    addFiles(event.dataTransfer?.files ?? []);
    return;
  }
  for (const entry of entries) {
    if (!entry) continue;
    const found = [];
    try {
      await walk(entry, found);
    } catch (error) {
      note(`The browser could not list ${entry.name} (${error.name}): its maps were not run.`);
      continue;
    }
    if (entry.isDirectory && found.length === 0) note(`No map in ${entry.name}: no file there ends in .bsp.`);
    for (const [path, fileEntry] of found) {
      try {
        addMap(path, await fileOf(fileEntry));
      } catch (error) {
        note(`The browser could not open ${path} (${error.name}): it was not run.`);
      }
    }
  }
});

// The .zip of |texts| ([name, Blob]) made by a worker, as one more job in
// the line. A worker let go before it came to the .zip (another map's run
// ended it) hands it on: the texts are read again for the next, at most
// MOST_ZIP_TRIES times in all.
const MOST_ZIP_TRIES = 3;
function zipIn(texts) {
  return new Promise((resolve, reject) => {
    let tries = 0;
    const attempt = async () => {
      tries++;
      let entries;
      try {
        entries = await Promise.all(texts.map(async ([name, blob]) => [name, await blob.arrayBuffer()]));
      } catch (error) {
        reject(new Error(`a text could not be read (${error.name})`));
        return;
      }
      const job = {
        event: () => {},
        end: ({ answer, why }) => (why === undefined ? resolve(answer) : reject(new Error(why))),
        again: () => (tries < MOST_ZIP_TRIES ? attempt() : reject(new Error('its workers were let go'))),
        large: () => {},
      };
      waiting.push({
        zip: true,
        handTo: (target) => hand(target, { kind: 'zip', entries }, job, entries.map(([, bytes]) => bytes)),
        fail: (why) => reject(new Error(why)),
      });
      dispatch();
    };
    attempt();
  });
}

// Only the last .zip made is kept behind its address, so that each click's
// archive does not stay in memory as long as the page, while a download
// waiting on a slow save dialog still finds it.
let lastZip = null;
allButton.addEventListener('click', async () => {
  try {
    const { archive } = await zipIn([...written]);
    const link = downloadLink('lorvink-texts.zip', new Blob([archive], { type: 'application/zip' }));
    if (lastZip) URL.revokeObjectURL(lastZip);
    lastZip = link.href;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
  } catch (error) {
    note(`The page could not make the .zip: ${error.message}.`);
  }
});

// The workers, ready before the first map; one the page could not make
// here is made again for the first map, which fails if it cannot be.
try {
  while (pool.length < POOL) startWorker();
} catch {
  // see dispatch
}
