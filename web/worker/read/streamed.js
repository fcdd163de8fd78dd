// A long read of the map streamed by this worker straight into the
// module's memory, for a run that can wait.
import { wasi } from '@bjorn3/browser_wasi_shim';
import { STREAM_STEP } from '../sizes.js';

// Bytes |start| to |end| of |reads|' file streamed into |memory| at |at|,
// through one buffer used again and again where the stream can fill a
// buffer it is given; resolves as readInto returns, with fewer bytes if the
// map ends sooner.
export async function stream(reads, start, end, memory, at, report) {
  const stream = reads.file.slice(start, end).stream();
  let reader;
  let buffer = null;
  try {
    reader = stream.getReader({ mode: 'byob' });
    buffer = new ArrayBuffer(STREAM_STEP);
  } catch {
    reader = stream.getReader();
  }
  let moved = 0;
  for (;;) {
    let next;
    try {
      next = await (buffer ? reader.read(new Uint8Array(buffer)) : reader.read());
    } catch {
      return { ret: wasi.ERRNO_IO, moved: 0 };  // the browser could not read the file
    }
    const { done, value } = next;
    if (done) break;
    const count = Math.min(value.byteLength, end - start - moved);
    new Uint8Array(memory.buffer, at + moved, count).set(count < value.byteLength ? value.subarray(0, count) : value);
    moved += count;
    reads.total += count;
    if (buffer) buffer = value.buffer;
    report('read', moved, end - start);
  }
  return { ret: wasi.ERRNO_SUCCESS, moved };
}
