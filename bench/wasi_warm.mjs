// Benchmark helper: the WebAssembly module run RUNS times on MAP inside one
// Node process, a fresh instance each time, as the web page runs each map
// in its worker; prints each run's milliseconds, from instantiation to the
// module's exit, one a line. Output is removed before each run.
//   node --no-warnings --single-threaded-gc wasi_warm.mjs MODULE MAP RUNS
import { openSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import process from 'node:process';
import { WASI } from 'node:wasi';

const [module, map, runs] = process.argv.slice(2);
const compiled = await WebAssembly.compile(await readFile(module));
const nowhere = openSync('/dev/null', 'w');
const output = map.replace(/\.bsp$/, '.txt');
process.chdir(path.dirname(map));
for (let i = 0; i < Number(runs); i++) {
  rmSync(path.basename(output), { force: true });
  const start = process.hrtime.bigint();
  const wasi = new WASI({ version: 'preview1', args: ['lorvink.wasm', path.basename(map)], env: {},
                          preopens: { '.': '.' }, returnOnExit: true, stdout: nowhere });
  const status = wasi.start(await WebAssembly.instantiate(compiled, wasi.getImportObject()));
  if (status !== 0) throw new Error('the module ended with status ' + status);
  console.log((Number(process.hrtime.bigint() - start) / 1e6).toFixed(3));
}
