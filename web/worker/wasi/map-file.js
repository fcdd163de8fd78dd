// The map, as a file in the run's folder: read only, each read served by
// ../read/serve-read.js from |reads|.
import { Fd, Inode, wasi } from '@bjorn3/browser_wasi_shim';
import { serveRead } from '../read/serve-read.js';
import { seek } from './seek.js';

export class MapFile extends Inode {
  constructor(reads, size, report, waits) {
    super();
    this.reads = reads;
    this.length = size;
    this.report = report;
    this.waits = waits;
  }

  stat() {
    return new wasi.Filestat(this.ino, wasi.FILETYPE_REGULAR_FILE, BigInt(this.length));
  }

  // An open for writing is let through, as on a disk where the user may
  // write the map: the tool only ever writes to a file it has told apart
  // from its map, and this one refuses every write all the same.
  path_open(oflags) {
    if ((oflags & wasi.OFLAGS_TRUNC) !== 0) return { ret: wasi.ERRNO_PERM, fd_obj: null };
    return { ret: wasi.ERRNO_SUCCESS, fd_obj: new OpenMap(this) };
  }

  // Bytes from |position| on, at most |length|, into |memory| (the
  // module's) at |at|: { ret, moved }, or a promise of it for a long read
  // streamed.
  readInto(position, length, memory, at) {
    return serveRead(this, position, length, memory, at);
  }
}

export class OpenMap extends Fd {
  constructor(map) {
    super();
    this.map = map;
    this.position = 0n;
  }

  fd_fdstat_get() {
    return { ret: wasi.ERRNO_SUCCESS, fdstat: new wasi.Fdstat(wasi.FILETYPE_REGULAR_FILE, 0) };
  }

  fd_filestat_get() {
    return { ret: wasi.ERRNO_SUCCESS, filestat: this.map.stat() };
  }

  fd_seek(offset, whence) {
    return seek(this, offset, whence, BigInt(this.map.length));
  }

  fd_tell() {
    return { ret: wasi.ERRNO_SUCCESS, offset: this.position };
  }

  fd_write() {
    return { ret: wasi.ERRNO_BADF, nwritten: 0 };
  }

  fd_pwrite() {
    return { ret: wasi.ERRNO_BADF, nwritten: 0 };
  }

  fd_filestat_set_size() {
    return wasi.ERRNO_BADF;
  }

  readInto(memory, at, length) {
    const done = this.map.readInto(Number(this.position), length, memory, at);
    const moved = (result) => {
      this.position += BigInt(result.moved);
      return result;
    };
    return done instanceof Promise ? done.then(moved) : moved(done);
  }

  preadInto(memory, at, length, offset) {
    return this.map.readInto(Number(offset), length, memory, at);
  }
}
