// The page: maps in, the tool's own console text and .txt files out. The
// tool runs in a worker (worker.js), one map at a time, in the order they
// came; nothing leaves the machine. Whatever becomes of a run, its map ends
// done, left alone or failed, and the maps after it still run: a worker
// that ends or fails is let go, and the next map gets a fresh one.
import workerSource from 'worker-source';

const results = document.getElementById('results');
const announcer = document.getElementById('announcer');
const allButton = document.getElementById('download-all');
const dropZone = document.getElementById('drop');
const written = [];  // [zip entry name, Blob] of every .txt so far
const PREVIEW_BYTES = 64 * 1024;
const PAGE_STEP = 8 << 20;  // bytes the page reads at a time for a worker that cannot
let queue = Promise.resolve();

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function announce(text) {
  announcer.textContent = text;
}

// A call the page could not see to its end, why, and the worker it was
// made to, which is let go.
class Unfinished extends Error {
  constructor(why, target) {
    super(why);
    this.worker = target;
  }
}

// The worker, made at the first map and again after one has ended. Each
// holds a lock named after it for its whole life: when the page is granted
// that lock, the worker has ended, closed, crashed or out of memory alike.
let workerURL = null;
let worker = null;
let nextId = 1;

function startWorker() {
  workerURL ??= URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
  const name = `lorvink-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const started = { name, calls: new Map(), gone: false, port: new Worker(workerURL, { name }) };
  started.port.onmessage = (event) => {
    const message = event.data;
    if (message.kind === 'alive') {
      navigator.locks.request(name, () => letGo(started, 'its worker ended'));
    } else {
      started.calls.get(message.id)?.(message);
    }
  };
  started.port.onerror = (event) => {
    event.preventDefault();
    letGo(started, 'its worker stopped on an error' + (event.message ? ` (${event.message})` : ''));
  };
  started.port.onmessageerror = () => letGo(started, 'a message from its worker could not be read');
  return started;
}

// Ends |stopped| and every call still waiting on it.
function letGo(stopped, why) {
  if (stopped.gone) return;
  stopped.gone = true;
  stopped.port.terminate();
  if (worker === stopped) worker = null;
  for (const settle of stopped.calls.values()) settle({ kind: 'lost', why });
  stopped.calls.clear();
}

// Sends |message| to the worker; resolves with its answer, passing
// progress and requests for slices of the map to |onEvent| on the way.
function call(message, onEvent = () => {}, transfer = []) {
  worker ??= startWorker();
  const target = worker;
  const id = nextId++;
  return new Promise((resolve, reject) => {
    target.calls.set(id, (reply) => {
      if (reply.kind === 'progress' || reply.kind === 'need') {
        onEvent(reply, (answer, moved) => {
          try {
            target.port.postMessage({ ...answer, id }, moved);
          } catch (error) {
            letGo(target, `the map's bytes could not be handed to its worker (${error.name})`);
          }
        });
        return;
      }
      target.calls.delete(id);
      if (reply.kind === 'lost') reject(new Unfinished(reply.why, target));
      else if (reply.kind === 'failed') reject(new Unfinished(`the run stopped on an error (${reply.error})`, target));
      else resolve(reply);
    });
    try {
      target.port.postMessage({ ...message, id }, transfer);
    } catch (error) {
      target.calls.delete(id);
      reject(new Unfinished(`the message could not be handed to its worker (${error.name})`, target));
    }
  });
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
    if (end - start > PAGE_STEP) progress.update({ phase: 'read', done: stop - start, total: end - start });
  }
  send({ kind: 'slices', slices }, moved);
}

function addMap(path, file) {
  const row = element('li', 'map waiting');
  const title = element('div', 'title');
  title.append(element('span', 'name', path), element('span', 'state', 'waiting'));
  row.append(title);
  results.append(row);
  queue = queue.then(() => runMap(row, path, file));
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

// Never throws: whatever happens, the map ends in a state and the next one
// runs.
async function runMap(row, path, file) {
  setState(row, path, 'working');
  const progress = progressOf(row);
  try {
    const answer = await call({ kind: 'run', path, file }, (event, send) => {
      if (event.kind === 'progress') progress.update(event);
      else sendSlices(file, event, send, progress);
    });
    showAnswer(row, path, answer);
  } catch (error) {
    if (error instanceof Unfinished) letGo(error.worker, 'its worker was let go');
    const why = error instanceof Unfinished ? error.message : `the page met an error (${error.name}: ${error.message})`;
    row.append(element('p', 'unfinished', `The page could not finish this map: ${why}. Nothing shown here came from the tool.`));
    setState(row, path, 'failed');
  } finally {
    progress.end();
  }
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
  allButton.hidden = written.length < 2;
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
  for (const file of files) addMap(file.webkitRelativePath || file.name, file);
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

allButton.addEventListener('click', async () => {
  try {
    const entries = await Promise.all(written.map(async ([name, blob]) => [name, await blob.arrayBuffer()]));
    const { archive } = await call({ kind: 'zip', entries }, undefined, entries.map(([, bytes]) => bytes));
    const link = downloadLink('lorvink-texts.zip', new Blob([archive], { type: 'application/zip' }));
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
  } catch (error) {
    if (error instanceof Unfinished) letGo(error.worker, 'its worker was let go');
    note(`The page could not make the .zip: ${error.message}.`);
  }
});
