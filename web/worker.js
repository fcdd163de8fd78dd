// The worker that runs lorvink: one fresh instance of the module for each
// map, with the map in an in-memory folder preopened as ".", as a WASI
// runtime on a desktop preopens a real one. What the tool printed and every
// file it left beside the map go back to the page. The page stays free to
// answer the user while a large map is copied here.
import { ConsoleStdout, File, OpenFile, PreopenDirectory, Directory, WASI } from '@bjorn3/browser_wasi_shim';
import { zipSync } from 'fflate';
import moduleBytes from '../build/wasi/lorvink.wasm';

const compiled = WebAssembly.compile(moduleBytes);

// The in-memory folder holding |path| (a/b/m.bsp) with |bytes|, and the file.
function folderWith(path, bytes) {
  const parts = path.split('/');
  const map = new File(bytes);
  let contents = new Map([[parts.pop(), map]]);
  while (parts.length > 0) contents = new Map([[parts.pop(), new Directory(contents)]]);
  return { contents, map };
}

// Every file under |contents| but |skip|, as [relative path, bytes].
function filesIn(contents, skip, prefix = '') {
  const found = [];
  for (const [name, entry] of contents) {
    if (entry instanceof Directory) found.push(...filesIn(entry.contents, skip, prefix + name + '/'));
    else if (entry !== skip) found.push([prefix + name, entry.data]);
  }
  return found;
}

async function run({ id, path, bytes }) {
  const { contents, map } = folderWith(path, bytes);  // the buffer itself, not a copy
  const printed = [];
  const capture = new ConsoleStdout((data) => printed.push(data.slice()));
  const fds = [new OpenFile(new File([])), capture, capture, new PreopenDirectory('.', contents)];
  const wasi = new WASI(['lorvink.wasm', path], [], fds);
  let status;
  try {
    const instance = await WebAssembly.instantiate(await compiled, { wasi_snapshot_preview1: wasi.wasiImport });
    status = wasi.start(instance);
  } catch (error) {
    postMessage({ id, crashed: String(error) });
    return;
  }
  const outputs = filesIn(contents, map);
  postMessage({ id, status, printed, outputs }, [...printed.map((c) => c.buffer), ...outputs.map(([, b]) => b.buffer)]);
}

function zip({ id, entries }) {
  // A fixed time for every entry: the same maps give the same archive.
  const tree = {};
  for (const [name, bytes] of entries) tree[name] = [new Uint8Array(bytes), { mtime: new Date(1980, 0, 1) }];
  const archive = zipSync(tree, { level: 6 });
  postMessage({ id, archive }, [archive.buffer]);
}

onmessage = (event) => (event.data.kind === 'zip' ? zip(event.data) : run(event.data));
