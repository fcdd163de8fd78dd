// The map's bytes read by this worker itself, a slice at a time.
import { LONG } from '../sizes.js';
import { stream } from './streamed.js';
import { Unreadable } from './unreadable.js';

// |total| counts the bytes read of the map, here and in by-page.js. A
// short read is kept, for a run started again to be served the same bytes.
export class OwnReads {
  constructor(file) {
    this.file = file;
    this.reader = new FileReaderSync();
    this.total = 0;
    this.kept = [];
  }

  missing() {
    return null;
  }

  copy(start, end, target, at) {
    let bytes = this.kept.find((read) => read.start === start && read.end === end)?.bytes;
    if (!bytes) {
      try {
        bytes = this.reader.readAsArrayBuffer(this.file.slice(start, end));
      } catch (error) {
        throw new Unreadable(error);
      }
      this.total += bytes.byteLength;
      if (end - start < LONG) this.kept.push({ start, end, bytes });
    }
    target.set(new Uint8Array(bytes), at);
  }

  stream(start, end, memory, at, report) {
    return stream(this, start, end, memory, at, report);
  }
}
