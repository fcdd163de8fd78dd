import { wasi } from '@bjorn3/browser_wasi_shim';

// fd_seek of an open file of |size| bytes.
export function seek(open, offset, whence, size) {
  const base = { [wasi.WHENCE_SET]: 0n, [wasi.WHENCE_CUR]: open.position, [wasi.WHENCE_END]: size }[whence];
  if (base === undefined || base + offset < 0n) return { ret: wasi.ERRNO_INVAL, offset: 0n };
  open.position = base + offset;
  return { ret: wasi.ERRNO_SUCCESS, offset: open.position };
}
