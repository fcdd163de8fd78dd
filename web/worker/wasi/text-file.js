// A file the tool writes: its bytes as Blobs in order, never copied again.
import { Fd, Inode, wasi } from '@bjorn3/browser_wasi_shim';
import { LONG, STEP } from '../sizes.js';
import { seek } from './seek.js';

// What a text is to the browser: plain text, whatever bytes it holds, so
// that a text opened as a page (a middle click on its link, "open in new
// tab") is shown, never run, however much it looks like markup. Its bytes
// are shown one character each, as the page's own preview shows them
// (TextDecoder's "latin1" is windows-1252): nothing is dropped or replaced.
const TEXT_TYPE = 'text/plain;charset=windows-1252';

export class TextFile extends Inode {
  constructor() {
    super();
    this.parts = [];
    this.length = 0;
  }

  stat() {
    return new wasi.Filestat(this.ino, wasi.FILETYPE_REGULAR_FILE, BigInt(this.length));
  }

  path_open(oflags, fsRightsBase, fdFlags) {
    if ((oflags & wasi.OFLAGS_TRUNC) !== 0) this.resize(0);
    const open = new OpenText(this);
    if ((fdFlags & wasi.FDFLAGS_APPEND) !== 0) open.position = BigInt(this.length);
    return { ret: wasi.ERRNO_SUCCESS, fd_obj: open };
  }

  blob() {
    return this.parts.length === 1 ? this.parts[0] : new Blob(this.parts);
  }

  // The text as it goes to the page: its Blobs as one, typed.
  text() {
    return new Blob(this.parts, { type: TEXT_TYPE });
  }

  // |piece| (a Blob) written at |position|: appended, as the tool writes,
  // or laid over what is there, with zeros up to it past the end.
  put(position, piece) {
    if (position !== this.length) {
      const whole = this.blob();
      const before = position < this.length ? whole.slice(0, position)
                                            : new Blob([whole, new Uint8Array(position - this.length)]);
      this.parts = [before, piece, whole.slice(position + piece.size)];
    } else {
      this.parts.push(piece);
    }
    this.length = Math.max(this.length, position + piece.size);
  }

  resize(size) {
    if (size < this.length) this.parts = [this.blob().slice(0, size)];
    else if (size > this.length) this.parts.push(new Blob([new Uint8Array(size - this.length)]));
    this.length = size;
  }
}

// The tool never reads back what it writes, and what it writes is kept
// for the page, not for reading: reads are refused as on a file opened
// for writing only.
export class OpenText extends Fd {
  constructor(file) {
    super();
    this.file = file;
    this.position = 0n;
  }

  fd_fdstat_get() {
    return { ret: wasi.ERRNO_SUCCESS, fdstat: new wasi.Fdstat(wasi.FILETYPE_REGULAR_FILE, 0) };
  }

  fd_filestat_get() {
    return { ret: wasi.ERRNO_SUCCESS, filestat: this.file.stat() };
  }

  fd_filestat_set_size(size) {
    this.file.resize(Number(size));
    return wasi.ERRNO_SUCCESS;
  }

  fd_seek(offset, whence) {
    return seek(this, offset, whence, BigInt(this.file.length));
  }

  fd_tell() {
    return { ret: wasi.ERRNO_SUCCESS, offset: this.position };
  }

  fd_read() {
    return { ret: wasi.ERRNO_BADF, data: new Uint8Array() };
  }

  fd_pread() {
    return { ret: wasi.ERRNO_BADF, data: new Uint8Array() };
  }

  fd_write(data) {
    this.file.put(Number(this.position), new Blob([data]));
    this.position += BigInt(data.byteLength);
    return { ret: wasi.ERRNO_SUCCESS, nwritten: data.byteLength };
  }

  fd_pwrite(data, offset) {
    this.file.put(Number(offset), new Blob([data]));
    return { ret: wasi.ERRNO_SUCCESS, nwritten: data.byteLength };
  }

  // Straight from the module's memory into Blobs, a step at a time.
  writeFrom(memory, at, length, report) {
    const source = new Uint8Array(memory.buffer);
    for (let done = 0; done < length;) {
      const step = Math.min(STEP, length - done);
      this.file.put(Number(this.position), new Blob([source.subarray(at + done, at + done + step)]));
      this.position += BigInt(step);
      done += step;
      if (length >= LONG) report('write', done, length);
    }
    return { ret: wasi.ERRNO_SUCCESS, moved: length };
  }
}
