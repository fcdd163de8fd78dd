// The program's arguments, sized as they are written. The shim sizes them
// by their length in UTF-16 units but writes them as UTF-8, so a map named
// крепость.bsp overran the room the tool's start-up set aside for it and
// wrote over the module's memory.
import { wasi } from '@bjorn3/browser_wasi_shim';

export function sizeArgumentsAsWritten(runtime) {
  runtime.wasiImport.args_sizes_get = (countAt, bytesAt) => {
    const encoder = new TextEncoder();
    const bytes = runtime.args.reduce((sum, argument) => sum + encoder.encode(argument).length + 1, 0);
    const view = new DataView(runtime.inst.exports.memory.buffer);
    view.setUint32(countAt, runtime.args.length, true);
    view.setUint32(bytesAt, bytes, true);
    return wasi.ERRNO_SUCCESS;
  };
}
