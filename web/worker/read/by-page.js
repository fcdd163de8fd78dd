// The map's bytes as the page read them for this worker: slices, each an
// ArrayBuffer or the name of the error the page met reading it.
import { Unreadable } from './unreadable.js';

// Bytes |start| to |end| of the map are not here yet, for a read the tool
// made up to |wanted| (past the map's end, for a read that meets it).
export class MissingSlice extends Error {
  constructor(start, end, wanted) {
    super(`bytes ${start} to ${end} of the map are not here yet`);
    this.start = start;
    this.end = end;
    this.wanted = wanted;
  }
}

const slicesWaited = new Map();  // run id -> what to do with the page's slices

// The page's answer to a run's request for slices.
export function slicesArrived(message) {
  slicesWaited.get(message.id)?.(message);
  slicesWaited.delete(message.id);
}

// The run |id| no longer waits: the page took it back (../taken-back.js).
export function abandonWait(id) {
  slicesWaited.get(id)?.(null);
  slicesWaited.delete(id);
}

class TakenBack extends Error {
  constructor() {
    super('the page took this run back');
  }
}

export class PageReads {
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
      if (slice.error) throw new Unreadable({ name: slice.error });
      const stop = Math.min(end, slice.end);
      target.set(new Uint8Array(slice.bytes, from - slice.start, stop - from), at + from - start);
      from = stop;
    }
  }

  // Asks the page for bytes |start| to |end|, of a read the tool made up to
  // |wanted|; resolves once they are here, or fails (TakenBack) once the page
  // has taken the run back.
  fetch(start, end, wanted) {
    return new Promise((resolve, reject) => {
      slicesWaited.set(this.id, (message) => {
        if (message === null) {
          reject(new TakenBack());
          return;
        }
        this.add(message.slices);
        resolve();
      });
      postMessage({ kind: 'need', id: this.id, start, end, wanted });
    });
  }
}
