// A map's run: one fresh instance of the module, in a folder of its own
// preopened as ".", as a WASI runtime on a desktop preopens a real one,
// started again when it meets what it must wait for. Its memory is zeroed
// memory the worker's last run may have used (wasi/memory.js).
import { ConsoleStdout, File, OpenFile, WASI, WASIProcExit } from '@bjorn3/browser_wasi_shim';
import moduleBytes from '../../build/wasi/lorvink.wasm';
import { OwnReads } from './read/at-once.js';
import { PageReads, MissingSlice } from './read/by-page.js';
import { MustWait, readsBlobs } from './read/serve-read.js';
import { LARGE } from './sizes.js';
import { sizeArgumentsAsWritten } from './wasi/arguments.js';
import { serveDirectly } from './wasi/direct-calls.js';
import { foldersTo, MapFolder, textsIn, toolPath } from './wasi/folder.js';
import { MapFile } from './wasi/map-file.js';
import { memoryForRun, runOver, withMemoryImported } from './wasi/memory.js';

const module = withMemoryImported(moduleBytes);
const compiled = WebAssembly.compile(module.bytes);

// The module's run from its entry point to its exit: its exit status.
async function start(runtime, instance, waits) {
  if (!waits) return runtime.start(instance);
  runtime.inst = instance;
  try {
    await WebAssembly.promising(instance.exports._start)();
    return 0;
  } catch (error) {
    if (error instanceof WASIProcExit) return error.code;
    throw error;
  }
}

// Progress of a long read or write, at most every 50 ms and at its end.
function reporter(id) {
  let last = 0;
  return (phase, done, total) => {
    const now = performance.now();
    if (done < total && now - last < 50) return;
    last = now;
    postMessage({ kind: 'progress', id, phase, done, total });
  };
}

async function runOnce(path, file, reads, report, waits) {
  const printed = [];
  const capture = new ConsoleStdout((data) => printed.push(data));
  const map = new MapFile(reads, file.size, report, waits);
  const argument = toolPath(path);
  const folder = new MapFolder('.', foldersTo(argument, map));
  const fds = [new OpenFile(new File([])), capture, capture, folder];
  // The shim logs every call to the console unless told not to.
  const runtime = new WASI(['lorvink.wasm', argument], [], fds, { debug: false });
  sizeArgumentsAsWritten(runtime);
  serveDirectly(runtime, report, waits);
  const imports = { wasi_snapshot_preview1: runtime.wasiImport, env: { memory: memoryForRun(module) } };
  try {
    const status = await start(runtime, new WebAssembly.Instance(await compiled, imports), waits);
    return { status, printed, outputs: textsIn(folder.dir) };
  } finally {
    runOver();
  }
}

// |slices|: what the page read ahead for a worker that cannot read the map.
export async function run({ id, path, file, alone, slices }) {
  if (!alone && file.size > LARGE) {
    postMessage({ kind: 'large', id });
    return;
  }
  const reads = readsBlobs ? new OwnReads(file) : new PageReads(id, slices);
  const report = reporter(id);
  let waits = false;
  for (;;) {
    try {
      const { status, printed, outputs } = await runOnce(path, file, reads, report, waits);
      postMessage({ kind: 'result', id, status, printed, outputs, read: reads.total },
                  printed.map((chunk) => chunk.buffer));
      return;
    } catch (error) {
      if (error instanceof MustWait) waits = true;
      else if (error instanceof MissingSlice) await reads.fetch(error.start, error.end, error.wanted);
      else throw error;
    }
  }
}
