// The worker that runs lorvink: one fresh instance of the module for each
// map, in a folder of its own preopened as ".", as a WASI runtime on a
// desktop preopens a real one. The map in that folder is the File the user
// gave, never read whole: each read the tool makes is served from a slice
// of it, so a map costs what the tool reads of it (its header, then its
// lump). Each file the tool writes beside it is kept as Blobs, one for each
// stretch of a write call, never copied again. What the tool printed and
// those files go back to the page, which stays free to answer the user while
// a large map is copied here.
import { ConsoleStdout, Directory, Fd, File, Inode, OpenFile, PreopenDirectory, WASI, wasi } from '@bjorn3/browser_wasi_shim';
import { zipSync } from 'fflate';
import moduleBytes from '../build/wasi/lorvink.wasm';

const compiled = WebAssembly.compile(moduleBytes);

// A long read or write moves this much at a time, and says how far it has
// got after each step.
const STEP = 16 << 20;

// Some engines refuse a worker every read of a Blob (WebKit does, on a page
// opened from a file). There the page reads the slices the tool asks for: a
// run that meets a slice it does not hold yet stops, and starts again once
// the page has sent it. The tool makes the same reads of the same map every
// time, so the run that gets to the end is the run it would have made.
const readsBlobs = (() => {
  try {
    new FileReaderSync().readAsArrayBuffer(new Blob([new Uint8Array(1)]));
    return true;
  } catch {
    return false;
  }
})();

class MissingSlice extends Error {
  constructor(start, end) {
    super(`bytes ${start} to ${end} of the map are not here yet`);
    this.start = start;
    this.end = end;
  }
}

// The map's bytes read by this worker itself, a slice at a time. |total|
// counts the bytes read of the map, here and in the next class.
class OwnReads {
  constructor(file) {
    this.file = file;
    this.reader = new FileReaderSync();
    this.total = 0;
  }

  has() {
    return true;
  }

  copy(start, end, target, at) {
    const bytes = this.reader.readAsArrayBuffer(this.file.slice(start, end));
    this.total += bytes.byteLength;
    target.set(new Uint8Array(bytes), at);
  }
}

// The map's bytes as the page read them for this worker: slices, each an
// ArrayBuffer or the name of the error the page met reading it.
class PageReads {
  constructor(id) {
    this.id = id;
    this.slices = [];  // { start, end, bytes } or { start, end, error }
    this.total = 0;
  }

  has(start, end) {
    for (let at = start; at < end;) {
      const slice = this.slices.find((s) => s.start <= at && at < s.end);
      if (!slice) return false;
      at = slice.end;
    }
    return true;
  }

  copy(start, end, target, at) {
    for (let from = start; from < end;) {
      const slice = this.slices.find((s) => s.start <= from && from < s.end);
      if (slice.error) throw new DOMException(`The page could not read the map (${slice.error})`, 'NotReadableError');
      const stop = Math.min(end, slice.end);
      target.set(new Uint8Array(slice.bytes, from - slice.start, stop - from), at + from - start);
      from = stop;
    }
  }

  // Asks the page for bytes |start| to |end|; resolves once they are here.
  fetch(start, end) {
    return new Promise((resolve) => {
      slicesWaited.set(this.id, (message) => {
        this.slices.push(...message.slices);
        for (const slice of message.slices) this.total += slice.bytes ? slice.bytes.byteLength : 0;
        resolve();
      });
      postMessage({ kind: 'need', id: this.id, start, end });
    });
  }
}
const slicesWaited = new Map();  // run id -> what to do with the page's slices

// The map: read only, its bytes from |reads|.
class MapFile extends Inode {
  constructor(reads, size, report) {
    super();
    this.reads = reads;
    this.length = size;
    this.report = report;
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

  // Bytes from |position| on, at most |length|, into |target| at |at|.
  readInto(position, length, target, at) {
    const end = Math.min(this.length, position + length);
    if (end <= position) return { ret: wasi.ERRNO_SUCCESS, moved: 0 };
    if (!this.reads.has(position, end)) throw new MissingSlice(position, end);
    try {
      for (let from = position; from < end; from += STEP) {
        const stop = Math.min(end, from + STEP);
        this.reads.copy(from, stop, target, at + from - position);
        if (end - position > STEP) this.report('read', stop - position, end - position);
      }
    } catch (error) {
      if (!(error instanceof DOMException)) throw error;
      return { ret: wasi.ERRNO_IO, moved: 0 };  // the browser could not read the file
    }
    return { ret: wasi.ERRNO_SUCCESS, moved: end - position };
  }
}

class OpenMap extends Fd {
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

  readInto(target, at, length) {
    const done = this.map.readInto(Number(this.position), length, target, at);
    this.position += BigInt(done.moved);
    return done;
  }

  preadInto(target, at, length, offset) {
    return this.map.readInto(Number(offset), length, target, at);
  }
}

// A file the tool writes: its bytes as Blobs in order.
class TextFile extends Inode {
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
class OpenText extends Fd {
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
  writeFrom(source, at, length, report) {
    for (let done = 0; done < length;) {
      const step = Math.min(STEP, length - done);
      this.file.put(Number(this.position), new Blob([source.subarray(at + done, at + done + step)]));
      this.position += BigInt(step);
      done += step;
      if (length > STEP) report('write', done, length);
    }
    return { ret: wasi.ERRNO_SUCCESS, moved: length };
  }
}

function seek(open, offset, whence, size) {
  const base = { [wasi.WHENCE_SET]: 0n, [wasi.WHENCE_CUR]: open.position, [wasi.WHENCE_END]: size }[whence];
  if (base === undefined || base + offset < 0n) return { ret: wasi.ERRNO_INVAL, offset: 0n };
  open.position = base + offset;
  return { ret: wasi.ERRNO_SUCCESS, offset: open.position };
}

// The folder preopened as ".": a file the tool creates in it, which the
// shim would make an in-memory File, is a TextFile instead.
class MapFolder extends PreopenDirectory {
  path_open(dirflags, path, oflags, fsRightsBase, fsRightsInheriting, fdFlags) {
    const opened = super.path_open(dirflags, path, oflags, fsRightsBase, fsRightsInheriting, fdFlags);
    if (opened.ret !== wasi.ERRNO_SUCCESS || !(opened.fd_obj instanceof OpenFile)) return opened;
    const text = new TextFile();
    replaceEntry(this.dir, opened.fd_obj.file, text);
    return text.path_open(0, fsRightsBase, fdFlags);
  }
}

function replaceEntry(folder, old, entry) {
  for (const [name, child] of folder.contents) {
    if (child === old) {
      folder.contents.set(name, entry);
      return true;
    }
    if (child instanceof Directory && replaceEntry(child, old, entry)) return true;
  }
  return false;
}

// The folders down to |path| (a/b/m.bsp), the last holding |map|.
function foldersTo(path, map) {
  const parts = path.split('/');
  let contents = new Map([[parts.pop(), map]]);
  while (parts.length > 0) contents = new Map([[parts.pop(), new Directory(contents)]]);
  return contents;
}

// Every file the tool wrote under |folder|, as [relative path, Blob].
function textsIn(folder, prefix = '') {
  const found = [];
  for (const [name, entry] of folder.contents) {
    if (entry instanceof TextFile) found.push([prefix + name, entry.blob()]);
    else if (entry instanceof Directory) found.push(...textsIn(entry, prefix + name + '/'));
  }
  return found;
}

// The shim's reads and writes of a descriptor go through a copy of the
// whole call; the map's and the texts' are served here, straight into and
// out of the module's memory.
function serveDirectly(runtime, report) {
  const imports = runtime.wasiImport;
  const { fd_read: read, fd_pread: pread, fd_write: write } = imports;
  const each = (iovecs, count, resultAt, step) => {
    const memory = new Uint8Array(runtime.inst.exports.memory.buffer);
    const view = new DataView(memory.buffer);
    let total = 0;
    for (const iovec of wasi.Iovec.read_bytes_array(view, iovecs, count)) {
      const { ret, moved } = step(memory, iovec.buf, iovec.buf_len, total);
      if (ret !== wasi.ERRNO_SUCCESS) {
        view.setUint32(resultAt, total, true);
        return ret;
      }
      total += moved;
      if (moved < iovec.buf_len) break;
    }
    view.setUint32(resultAt, total, true);
    return wasi.ERRNO_SUCCESS;
  };
  imports.fd_read = (fd, iovecs, count, resultAt) => {
    const open = runtime.fds[fd];
    if (!(open instanceof OpenMap)) return read(fd, iovecs, count, resultAt);
    return each(iovecs, count, resultAt, (memory, at, length) => open.readInto(memory, at, length));
  };
  imports.fd_pread = (fd, iovecs, count, offset, resultAt) => {
    const open = runtime.fds[fd];
    if (!(open instanceof OpenMap)) return pread(fd, iovecs, count, offset, resultAt);
    return each(iovecs, count, resultAt,
                (memory, at, length, done) => open.preadInto(memory, at, length, offset + BigInt(done)));
  };
  imports.fd_write = (fd, iovecs, count, resultAt) => {
    const open = runtime.fds[fd];
    if (!(open instanceof OpenText)) return write(fd, iovecs, count, resultAt);
    return each(iovecs, count, resultAt, (memory, at, length) => open.writeFrom(memory, at, length, report));
  };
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

async function runOnce(path, file, reads, report) {
  const printed = [];
  const capture = new ConsoleStdout((data) => printed.push(data));
  const map = new MapFile(reads, file.size, report);
  const folder = new MapFolder('.', foldersTo(path, map));
  const fds = [new OpenFile(new File([])), capture, capture, folder];
  // The shim logs every call to the console unless told not to.
  const runtime = new WASI(['lorvink.wasm', path], [], fds, { debug: false });
  serveDirectly(runtime, report);
  const instance = new WebAssembly.Instance(await compiled, { wasi_snapshot_preview1: runtime.wasiImport });
  const status = runtime.start(instance);
  return { status, printed, outputs: textsIn(folder.dir) };
}

async function run({ id, path, file }) {
  const reads = readsBlobs ? new OwnReads(file) : new PageReads(id);
  const report = reporter(id);
  for (;;) {
    try {
      const { status, printed, outputs } = await runOnce(path, file, reads, report);
      postMessage({ kind: 'result', id, status, printed, outputs, read: reads.total },
                  printed.map((chunk) => chunk.buffer));
      return;
    } catch (error) {
      if (!(error instanceof MissingSlice)) throw error;
      await reads.fetch(error.start, error.end);
    }
  }
}

function zip({ id, entries }) {
  // A fixed time for every entry: the same maps give the same archive.
  const tree = {};
  for (const [name, bytes] of entries) tree[name] = [new Uint8Array(bytes), { mtime: new Date(1980, 0, 1) }];
  const archive = zipSync(tree, { level: 6 });
  postMessage({ kind: 'zip', id, archive }, [archive.buffer]);
}

onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'slices') {
    slicesWaited.get(message.id)(message);
    slicesWaited.delete(message.id);
    return;
  }
  const work = message.kind === 'zip' ? async () => zip(message) : () => run(message);
  work().catch((error) => {
    const what = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
    postMessage({ kind: 'failed', id: message.id, error: what });
  });
};

// The page learns that this worker has ended, however it ended, when the
// lock it holds for its whole life is let go.
if (self.name && self.navigator.locks) {
  navigator.locks.request(self.name, () => {
    postMessage({ kind: 'alive' });
    return new Promise(() => {});
  }).catch(() => {});
}
