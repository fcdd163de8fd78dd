// The maps the page was given, in line for a worker: each handed to one as
// a job, with what becomes of it.
import { note } from './rows/note.js';
import { progressed, rowFor, show } from './rows/show.js';
import { firstReadAsked, readAhead, sendSlices } from './serve-reads.js';
import { hand } from './workers/hand.js';
import { AHEAD, freeWorker, pool } from './workers/pool.js';

// A map larger than this runs alone (as LARGE in the worker): the memory a
// run takes is as large as its lump.
const LARGE = 32 << 20;

// Maps not yet handed to a worker, in the order they came, and every map
// the page was given, its row in that order.
export const waiting = [];
export const maps = [];

export function dispatch() {
  if (waiting.length === 0) heldBack(false);
  while (waiting.length > 0) {
    // A map that runs alone is not held up by one whose worker stopped
    // moving, nor holds up the rest once its own has.
    const inFlight = pool.filter((w) => !w.stalled).flatMap((w) => w.jobs).filter((job) => job.map);
    if (inFlight.some((job) => job.map.alone) || (waiting[0].alone && inFlight.length > 0)) return;
    let target;
    try {
      target = freeWorker();
    } catch (error) {
      waiting.shift().fail(`the page met an error (${error.name}: ${error.message})`);
      show();
      continue;
    }
    if (!target) {
      heldBack(pool.length > 0 && pool.every((w) => w.stalled));
      return;
    }
    heldBack(false);
    if (target.jobs.length >= AHEAD) return;
    // Where the page reads the map for its worker, it asks the map's size
    // anyway: a map too large to run beside others runs alone from the start.
    if (target.readsBlobs === false && !waiting[0].alone && waiting[0].file.size > LARGE) {
      waiting[0].alone = true;
      continue;
    }
    const map = waiting.shift();
    const ahead = target.readsBlobs === false ? readAhead(map.file) : null;
    let asked = ahead !== null;
    const job = {
      map,
      event: (reply, send, moved) => {
        if (reply.kind === 'progress') {
          map.progress(reply);
          return;
        }
        if (!asked) firstReadAsked(reply);
        asked = true;
        sendSlices(map.file, reply, send, map.progress, moved);
      },
      end: (outcome) => {
        map.outcome = outcome;
        show(map);
      },
      again: () => waiting.unshift(map),
      // A map the worker found too large to run beside others (LARGE in
      // the worker) runs alone, next.
      large: () => {
        map.alone = true;
        waiting.unshift(map);
      },
    };
    hand(target, { kind: 'run', path: map.path, file: map.file, alone: map.alone }, job, [], ahead);
  }
}

// Every worker the page keeps is at a map that has made no progress (at
// most twice its number: where the browser reads no file while one read
// hangs, more would only stop as well), and maps wait: one note says so
// while it lasts, and goes once a map is handed to a worker again or none
// waits. It offers no cure: where one read that hangs holds every read of
// the browser, stopping a map frees nothing.
let heldNote = null;
function heldBack(held) {
  if (!held) {
    heldNote?.remove();
    heldNote = null;
    return;
  }
  if (heldNote) return;
  heldNote = note(`Maps are waiting: each of the page's ${pool.length} workers is at a map that has made no `
                  + 'progress, and the page starts no more. The maps waiting run once one of those moves again '
                  + 'or is stopped; where the browser reads no file while one read hangs, they wait for that read '
                  + 'to return.');
}

export function addMap(path, file) {
  const row = rowFor(path);
  const map = { row, path, file, alone: false, outcome: null, state: null, bar: null, last: null, stall: null };
  map.fail = (why) => {
    map.outcome = { why };
    show(map);
  };
  map.progress = (event) => progressed(map, event);
  maps.push(map);
  waiting.push(map);
  dispatch();
  show();
}
