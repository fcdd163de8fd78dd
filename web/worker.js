// The worker that runs lorvink: one fresh instance of the module for each
// map, in a folder of its own preopened as ".", as a WASI runtime on a
// desktop preopens a real one. The map in that folder is the File the user
// gave, never read whole: each read the tool makes is served from a slice
// of it, so a map costs what the tool reads of it (its header, then its
// lump). Each file the tool writes beside it is kept as Blobs, one for each
// stretch of a write call, never copied again. What the tool printed and
// those files go back to the page, which stays free to answer the user while
// a large map is copied here.
import { ConsoleStdout, Directory, Fd, File, Inode, OpenFile, PreopenDirectory, WASI, WASIProcExit, wasi } from '@bjorn3/browser_wasi_shim';
import { zipSync } from 'fflate';
import moduleBytes from '../build/wasi/lorvink.wasm';

const compiled = WebAssembly.compile(moduleBytes);

// A read or write of at least LONG bytes says how far it has got after
// each step. A read read at once, or a write, moves STEP bytes at a time: a
// write makes a Blob of each step. (Chromium makes one Blob of 64 MiB in
// about half the time of four of 16 MiB, but holds 0.4 lumps more at its
// peak for a 256 MiB lump, and WebKit takes longer for it.)
const LONG = 1 << 20;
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

// Where the module can wait for a promise in the middle of a call (the
// engine has WebAssembly's promise integration), a long read of the map is
// read without blocking, streamed straight into the module's memory; a
// short one is read at once. A run that can wait costs more to start (in
// Firefox, a millisecond more for each map, and slower reads), so a run
// starts without, and starts again able to wait when it meets a long read:
// a map whose lump is a few KiB never pays for it.
const suspends = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';
const STREAM_STEP = 1 << 20;  // bytes of the map held outside the module at a time while it streams

class MustWait extends Error {
  constructor() {
    super('a long read, for a run that can wait');
  }
}

// A map larger than this runs only when the page says it runs alone: the
// memory of a run is as large as the lump it copies. The page decides it
// from the map's size before it hands the map over (LARGE in main.js);
// this is the worker's own guard.
const LARGE = 32 << 20;

// Bytes |start| to |end| of the map are not here yet, for a read the tool
// made up to |wanted| (past the map's end, for a read that meets it).
class MissingSlice extends Error {
  constructor(start, end, wanted) {
    super(`bytes ${start} to ${end} of the map are not here yet`);
    this.start = start;
    this.end = end;
    this.wanted = wanted;
  }
}

// The map's bytes read by this worker itself, a slice at a time. |total|
// counts the bytes read of the map, here and in the next class. A short
// read is kept, for a run started again to be served the same bytes.
class OwnReads {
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
      bytes = this.reader.readAsArrayBuffer(this.file.slice(start, end));
      this.total += bytes.byteLength;
      if (end - start < LONG) this.kept.push({ start, end, bytes });
    }
    target.set(new Uint8Array(bytes), at);
  }

  // Bytes |start| to |end| streamed into |memory| at |at|, through one
  // buffer used again and again where the stream can fill a buffer it is
  // given; resolves as readInto returns, with fewer bytes if the map ends
  // sooner.
  async stream(start, end, memory, at, report) {
    const stream = this.file.slice(start, end).stream();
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
      this.total += count;
      if (buffer) buffer = value.buffer;
      report('read', moved, end - start);
    }
    return { ret: wasi.ERRNO_SUCCESS, moved };
  }
}

// The map's bytes as the page read them for this worker: slices, each an
// ArrayBuffer or the name of the error the page met reading it.
class PageReads {
  constructor(id, slices = []) {
    this.id = id;
    this.slices = [];  // { start, end, bytes } or { start, end, error }
    this.total = 0;
    this.add(slices);
  }

  add(slices) {
    this.slices.push(...slices);
    for (const slice of slices) this.total += slice.bytes ? slice.bytes.byteLength : 0;
  }

  // The first byte from |start| to |end| not here yet, or null.
  missing(start, end) {
    for (let at = start; at < end;) {
      const slice = this.slices.find((s) => s.start <= at && at < s.end);
      if (!slice) return at;
      at = slice.end;
    }
    return null;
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

  // Asks the page for bytes |start| to |end|, of a read the tool made up to
  // |wanted|; resolves once they are here.
  fetch(start, end, wanted) {
    return new Promise((resolve) => {
      slicesWaited.set(this.id, (message) => {
        this.add(message.slices);
        resolve();
      });
      postMessage({ kind: 'need', id: this.id, start, end, wanted });
    });
  }
}
const slicesWaited = new Map();  // run id -> what to do with the page's slices

// The map: read only, its bytes from |reads|.
class MapFile extends Inode {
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
    const end = Math.min(this.length, position + length);
    if (end <= position) return { ret: wasi.ERRNO_SUCCESS, moved: 0 };
    const missing = this.reads.missing(position, end);
    if (missing !== null) throw new MissingSlice(missing, end, position + length);
    if (suspends && this.reads.stream && end - position >= LONG) {
      if (!this.waits) throw new MustWait();
      return this.reads.stream(position, end, memory, at, this.report);
    }
    const target = new Uint8Array(memory.buffer);
    try {
      for (let from = position; from < end; from += STEP) {
        const stop = Math.min(end, from + STEP);
        this.reads.copy(from, stop, target, at + from - position);
        if (end - position >= LONG) this.report('read', stop - position, end - position);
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
// out of the module's memory. Where the module can wait (|waits|), a read
// of the map may answer with a promise.
function serveDirectly(runtime, report, waits) {
  const imports = runtime.wasiImport;
  const { fd_read: read, fd_pread: pread, fd_write: write } = imports;
  // |step|(memory, at, length, done) for each buffer of the call in turn,
  // until one moves less than its length; the count moved is written where
  // the call asked. A number, or a promise of one once a step is a promise.
  const each = (iovecs, count, resultAt, step) => {
    const memory = runtime.inst.exports.memory;
    const buffers = wasi.Iovec.read_bytes_array(new DataView(memory.buffer), iovecs, count);
    let total = 0;
    const end = (ret) => {
      new DataView(memory.buffer).setUint32(resultAt, total, true);
      return ret;
    };
    // The call's result once |done| is in, or null to go on.
    const settle = ({ ret, moved }, length) => {
      if (ret !== wasi.ERRNO_SUCCESS) return end(ret);
      total += moved;
      return moved < length ? end(wasi.ERRNO_SUCCESS) : null;
    };
    const from = (index) => {
      for (let i = index; i < buffers.length; i++) {
        const { buf: at, buf_len: length } = buffers[i];
        const done = step(memory, at, length, total);
        if (done instanceof Promise) return done.then((result) => settle(result, length) ?? from(i + 1));
        const result = settle(done, length);
        if (result !== null) return result;
      }
      return end(wasi.ERRNO_SUCCESS);
    };
    return from(0);
  };
  const waiting = (serve) => (waits ? new WebAssembly.Suspending(serve) : serve);
  imports.fd_read = waiting((fd, iovecs, count, resultAt) => {
    const open = runtime.fds[fd];
    if (!(open instanceof OpenMap)) return read(fd, iovecs, count, resultAt);
    return each(iovecs, count, resultAt, (memory, at, length) => open.readInto(memory, at, length));
  });
  imports.fd_pread = waiting((fd, iovecs, count, offset, resultAt) => {
    const open = runtime.fds[fd];
    if (!(open instanceof OpenMap)) return pread(fd, iovecs, count, offset, resultAt);
    return each(iovecs, count, resultAt,
                (memory, at, length, done) => open.preadInto(memory, at, length, offset + BigInt(done)));
  });
  imports.fd_write = (fd, iovecs, count, resultAt) => {
    const open = runtime.fds[fd];
    if (!(open instanceof OpenText)) return write(fd, iovecs, count, resultAt);
    return each(iovecs, count, resultAt, (memory, at, length) => open.writeFrom(memory, at, length, report));
  };
}

// The module's run from its entry point to its exit: its exit status.
async function start(runtime, instance, waits) {
  if (!waits) return runtime.start(instance);
  runtime.inst = instance;
  try {
    await WebAssembly.promising(instance.exports._start)();
    return 0;
  } catch (error) {
    if (error instanceof WASIProcExit) return error.code;
    throw error;
  }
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

async function runOnce(path, file, reads, report, waits) {
  const printed = [];
  const capture = new ConsoleStdout((data) => printed.push(data));
  const map = new MapFile(reads, file.size, report, waits);
  const folder = new MapFolder('.', foldersTo(path, map));
  const fds = [new OpenFile(new File([])), capture, capture, folder];
  // The shim logs every call to the console unless told not to.
  const runtime = new WASI(['lorvink.wasm', path], [], fds, { debug: false });
  serveDirectly(runtime, report, waits);
  const instance = new WebAssembly.Instance(await compiled, { wasi_snapshot_preview1: runtime.wasiImport });
  const status = await start(runtime, instance, waits);
  return { status, printed, outputs: textsIn(folder.dir) };
}

// |slices|: what the page read ahead for a worker that cannot read the map.
async function run({ id, path, file, alone, slices }) {
  if (!alone && file.size > LARGE) {
    postMessage({ kind: 'large', id });
    return;
  }
  const reads = readsBlobs ? new OwnReads(file) : new PageReads(id, slices);
  const report = reporter(id);
  let waits = false;
  for (;;) {
    try {
      const { status, printed, outputs } = await runOnce(path, file, reads, report, waits);
      postMessage({ kind: 'result', id, status, printed, outputs, read: reads.total },
                  printed.map((chunk) => chunk.buffer));
      return;
    } catch (error) {
      if (error instanceof MustWait) waits = true;
      else if (error instanceof MissingSlice) await reads.fetch(error.start, error.end, error.wanted);
      else throw error;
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

// Runs and zips are taken one at a time, in the order they came: the page
// may hand over the next map before this one is done, and knows that the
// oldest it is still waiting for is the one at work here.
let queue = Promise.resolve();
onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'slices') {
    slicesWaited.get(message.id)(message);
    slicesWaited.delete(message.id);
    return;
  }
  const work = message.kind === 'zip' ? async () => zip(message) : () => run(message);
  queue = queue.then(work).catch((error) => {
    const what = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
    postMessage({ kind: 'failed', id: message.id, error: what });
  });
};

// The page learns that this worker has ended, however it ended, when the
// lock it holds for its whole life is let go. Where the browser gives the
// page no locks (a page served over plain HTTP), it says so.
if (self.navigator.locks) {
  navigator.locks.request(self.name, () => {
    postMessage({ kind: 'alive', readsBlobs, watched: true });
    return new Promise(() => {});
  }).catch(() => postMessage({ kind: 'alive', readsBlobs, watched: false }));
} else {
  postMessage({ kind: 'alive', readsBlobs, watched: false });
}
