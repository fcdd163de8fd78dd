// Where a read of the map is served, by one of three routes:
//   at-once.js    this worker reads the slice itself, at once
//                 (FileReaderSync), for a short read, or where the module
//                 cannot wait;
//   streamed.js   this worker streams a long read straight into the
//                 module's memory, where the module can wait for a promise
//                 in the middle of a call;
//   by-page.js    the page reads the slices for a worker that may not.
import { wasi } from '@bjorn3/browser_wasi_shim';
import { LONG, STEP } from '../sizes.js';
import { MissingSlice } from './by-page.js';
import { Unreadable } from './unreadable.js';

// Some engines refuse a worker every read of a Blob (WebKit does, on a page
// opened from a file). There the page reads the slices the tool asks for: a
// run that meets a slice it does not hold yet stops, and starts again once
// the page has sent it. The tool makes the same reads of the same map every
// time, so the run that gets to the end is the run it would have made.
export const readsBlobs = (() => {
  try {
    new FileReaderSync().readAsArrayBuffer(new Blob([new Uint8Array(1)]));
    return true;
  } catch {
    return false;
  }
})();

// Where the module can wait for a promise in the middle of a call (the
// engine has WebAssembly's promise integration), a long read of the map is
// read without blocking, streamed straight into the module's memory; a
// short one is read at once. A run that can wait costs more to start (in
// Firefox, a millisecond more for each map, and slower reads), so a run
// starts without, and starts again able to wait when it meets a long read:
// a map whose lump is a few KiB never pays for it.
export const suspends = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';

export class MustWait extends Error {
  constructor() {
    super('a long read, for a run that can wait');
  }
}

// Bytes from |position| on, at most |length|, of |map| (a MapFile) into
// |memory| (the module's) at |at|: { ret, moved }, or a promise of it for a
// long read streamed.
export function serveRead(map, position, length, memory, at) {
  const end = Math.min(map.length, position + length);
  if (end <= position) {
    // A map the browser says is empty, and then refuses to read, went away.
    if (map.length === 0 && map.reads.emptyRefused?.()) return { ret: wasi.ERRNO_IO, moved: 0 };
    return { ret: wasi.ERRNO_SUCCESS, moved: 0 };
  }
  const missing = map.reads.missing(position, end);
  if (missing !== null) throw new MissingSlice(missing, end, position + length);
  if (suspends && map.reads.stream && end - position >= LONG) {
    if (!map.waits) throw new MustWait();
    return map.reads.stream(position, end, memory, at, map.report);
  }
  const target = new Uint8Array(memory.buffer);
  try {
    for (let from = position; from < end; from += STEP) {
      const stop = Math.min(end, from + STEP);
      map.reads.copy(from, stop, target, at + from - position);
      if (end - position >= LONG) map.report('read', stop - position, end - position);
    }
  } catch (error) {
    if (!(error instanceof Unreadable)) throw error;
    return { ret: wasi.ERRNO_IO, moved: 0 };
  }
  return { ret: wasi.ERRNO_SUCCESS, moved: end - position };
}
