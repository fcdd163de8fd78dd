// The run's memory: one for a worker's runs, used again while it stays
// small. A fresh memory for each run cost WebKit 3 to 6 ms a run with four
// workers instantiating at once (each reserves gigabytes of address space,
// given back only by a collection), against 0.1 ms for one used again;
// Chromium and Firefox about 1 ms against 0.1 (bench/README.md). So the
// module, as it is compiled, is made to take its memory from the worker
// (imported as env.memory) instead of making its own, and before each run
// that memory is zeroed, as a fresh one is. A run sees what a fresh memory
// would show it, only perhaps larger; once a run has grown it past
// REUSE_BOUND (the lump is read into memory grown for it) it is let go, and
// the next run has a fresh one.
const REUSE_BOUND = 4 << 20;  // bytes of memory kept for the next run, at most

// The unsigned LEB128 number in |bytes| at |at|: [value, the index after it].
function numberAt(bytes, at) {
  let value = 0;
  for (let shift = 0; ; shift += 7) {
    const byte = bytes[at++];
    value += (byte & 0x7f) * 2 ** shift;
    if (byte < 0x80) return [value, at];
  }
}

function leb128(value) {
  const out = [];
  do {
    out.push((value % 128) + (value >= 128 ? 0x80 : 0));
    value = Math.floor(value / 128);
  } while (value > 0);
  return out;
}

// |bytes| (a module that defines one memory and imports functions) with its
// memory imported as env.memory instead, of the same limits: the memory
// section's entry moved to the end of the imports, so that the memory's
// index stays 0 and its export and every use of it stay as they were. With
// the memory's limits, in pages: { bytes, initial, maximum }.
export function withMemoryImported(bytes) {
  const sections = [];
  for (let at = 8; at < bytes.length;) {
    const id = bytes[at];
    const [size, body] = numberAt(bytes, at + 1);
    sections.push({ id, body: bytes.subarray(body, body + size) });
    at = body + size;
  }
  const memory = sections.find((section) => section.id === 5);
  const imports = sections.find((section) => section.id === 2);
  if (!memory || !imports || memory.body[0] !== 1) throw new Error('the module does not define one memory');
  const limits = memory.body.subarray(1);
  const [initial, afterInitial] = numberAt(limits, 1);
  const maximum = (limits[0] & 1) !== 0 ? numberAt(limits, afterInitial)[0] : undefined;
  const name = (text) => [text.length, ...new TextEncoder().encode(text)];
  const [count, entries] = numberAt(imports.body, 0);
  const importBody = [...leb128(count + 1), ...imports.body.subarray(entries), ...name('env'), ...name('memory'), 2,
                      ...limits];
  const parts = [bytes.subarray(0, 8)];
  for (const section of sections) {
    if (section === memory) continue;
    const body = section === imports ? Uint8Array.from(importBody) : section.body;
    parts.push(Uint8Array.from([section.id, ...leb128(body.length)]), body);
  }
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  parts.reduce((at, part) => (out.set(part, at), at + part.length), 0);
  return { bytes: out, initial, maximum };
}

let kept = null;

// The memory for a run of a module of |limits|: the one the last run left,
// zeroed, or a fresh one.
export function memoryForRun({ initial, maximum }) {
  if (kept) {
    new Uint8Array(kept.buffer).fill(0);
    return kept;
  }
  kept = new WebAssembly.Memory(maximum === undefined ? { initial } : { initial, maximum });
  return kept;
}

// A run is over: its memory is kept for the next unless it grew too large.
export function runOver() {
  if (kept && kept.buffer.byteLength > REUSE_BOUND) kept = null;
}
