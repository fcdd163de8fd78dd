// The shim's reads and writes of a descriptor go through a copy of the
// whole call; the map's and the texts' are served here, straight into and
// out of the module's memory. Where the module can wait (|waits|), a read
// of the map may answer with a promise.
import { wasi } from '@bjorn3/browser_wasi_shim';
import { OpenMap } from './map-file.js';
import { OpenText } from './text-file.js';

export function serveDirectly(runtime, report, waits) {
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
