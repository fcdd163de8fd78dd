// The page: maps in, the tool's own console text and .txt files out. The
// tool runs in a worker (worker.js), one map at a time, in the order they
// came; nothing leaves the machine.
import workerSource from 'worker-source';

const worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' })));
const pending = new Map();  // message id -> resolve
let nextId = 1;
worker.onmessage = (event) => {
  pending.get(event.data.id)(event.data);
  pending.delete(event.data.id);
};
function ask(message, transfer = []) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    worker.postMessage({ ...message, id }, transfer);
  });
}

const results = document.getElementById('results');
const allButton = document.getElementById('download-all');
const written = [];  // [zip entry name, bytes] of every .txt so far
const PREVIEW_BYTES = 64 * 1024;
let queue = Promise.resolve();

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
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

function downloadLink(name, bytes, type) {
  const link = element('a', 'download', 'Download ' + name.split('/').pop());
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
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

function addMap(path, file) {
  const row = element('li', 'map waiting');
  const title = element('div', 'title');
  title.append(element('span', 'name', path), element('span', 'state', 'waiting'));
  row.append(title);
  results.append(row);
  queue = queue.then(() => runMap(row, path, file));
}

async function runMap(row, path, file) {
  const state = row.querySelector('.state');
  const setState = (name) => {
    row.className = 'map ' + name;
    state.textContent = name;
  };
  setState('working');
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch (error) {
    setState('failed');
    row.append(element('p', 'unreadable', `The browser could not read this file (${error.name}): nothing was run.`));
    return;
  }
  const answer = await ask({ kind: 'run', path, bytes }, [bytes]);
  if (answer.crashed) {
    setState('failed');
    row.append(element('p', 'unreadable', 'The module stopped: ' + answer.crashed));
    return;
  }
  setState(answer.status === 0 ? 'done' : 'failed');
  row.append(element('pre', 'console', consoleText(answer.printed)));
  row.append(element('p', 'status', 'Exit status ' + answer.status));
  for (const [outputPath, output] of answer.outputs) {
    const name = entryName(outputPath);
    written.push([name, output]);
    const preview = element('details', 'preview');
    preview.append(element('summary', '', 'Show ' + outputPath.split('/').pop()));
    const text = new TextDecoder('latin1').decode(output.subarray(0, PREVIEW_BYTES));
    preview.append(element('pre', 'text', text + (output.byteLength > PREVIEW_BYTES ? '\n[…]' : '')));
    row.append(downloadLink(outputPath, output, 'text/plain'), preview);
  }
  allButton.hidden = written.length < 2;
}

// Every .bsp file under a dropped folder, as `find DIR -name '*.bsp'` finds them.
async function walk(entry, found) {
  if (entry.isFile) {
    if (entry.name.endsWith('.bsp')) found.push([entry.fullPath.replace(/^\//, ''), entry]);
    return;
  }
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const child of batch) await walk(child, found);
  }
}

function fileOf(entry) {
  return { arrayBuffer: () => new Promise((resolve, reject) => entry.file((f) => f.arrayBuffer().then(resolve, reject), reject)) };
}

function addFiles(files) {
  for (const file of files) addMap(file.webkitRelativePath || file.name, file);
}

document.getElementById('pick-maps').addEventListener('change', (event) => {
  addFiles(event.target.files);
  event.target.value = '';
});
document.getElementById('pick-folder').addEventListener('change', (event) => {
  addFiles([...event.target.files].filter((f) => f.name.endsWith('.bsp')));
  event.target.value = '';
});

const dropZone = document.getElementById('drop');
dropZone.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('over');
});
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
dropZone.addEventListener('drop', async (event) => {
  event.preventDefault();
  dropZone.classList.remove('over');
  const entries = [...event.dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
  if (entries.some((entry) => entry && entry.isDirectory)) {
    const found = [];
    for (const entry of entries) if (entry) await walk(entry, found);
    for (const [path, entry] of found) addMap(path, fileOf(entry));
  } else {
    addFiles(event.dataTransfer.files);
  }
});

allButton.addEventListener('click', async () => {
  const { archive } = await ask({ kind: 'zip', entries: written });
  const link = downloadLink('lorvink-texts.zip', archive, 'application/zip');
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
});
