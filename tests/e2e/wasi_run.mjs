// Runs a WebAssembly module built for WASI as a command, on Node's own WASI:
//   node --no-warnings --single-threaded-gc wasi_run.mjs MODULE [ARG ...]
// The current folder is preopened as ".", so the module reaches what lies
// under it by relative paths, and nothing else. Standard input, output and
// error are the process's own; the exit status is the module's.
//
// The module's exit ends the process there and then (returnOnExit: false),
// and the garbage collector runs on one thread: once the module's memory
// has grown past about 32 MiB, Node 20 otherwise crashed with SIGSEGV after
// the module's last call (in the handler that turns its exit into a return
// value, or in concurrent marking), in most runs at 64 MiB, whatever the
// module had done.
import { readFile } from 'node:fs/promises';
import process from 'node:process';
import { WASI } from 'node:wasi';

const [module, ...args] = process.argv.slice(2);
const wasi = new WASI({
  version: 'preview1',
  args: [module, ...args],
  env: {},
  preopens: { '.': process.cwd() },
  returnOnExit: false,
});
const instance = await WebAssembly.instantiate(await WebAssembly.compile(await readFile(module)),
                                               wasi.getImportObject());
wasi.start(instance);
