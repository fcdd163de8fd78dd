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

  // Whether the browser refuses to read the map, which it says is empty:
  // Chromium says so of a file that went away after its pick, where its
  // size is first asked only then (the page asks none at the pick), and
  // gives no bytes for any slice of it; only a read of the whole file is
  // refused. A file that is empty reads as empty.
  emptyRefused() {
    this.refused ??= (() => {
      try {
        this.reader.readAsArrayBuffer(this.file);
        return false;
      } catch {
        return true;
      }
    })();
    return this.refused;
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
