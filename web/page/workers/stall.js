// Where a worker that has stopped moving is noticed: the map at work there
// has made no progress for STALL_BOUND, as when a read of it never returns
// (a disk or a network share that stopped answering). The maps handed to
// that worker after it are taken back and run elsewhere; the worker no
// longer counts among the pool's, so another is started beside it; and the
// map says so and offers Stop, which ends it as failed, and its worker with
// it. A worker that moves again (a slow disk after all) counts again, and
// its map goes on.
import { dispatch } from '../queue.js';
import { show } from '../rows/show.js';
import { showStall } from '../rows/stalled.js';
import { letGo } from './let-go.js';
import { pool } from './pool.js';

// 30 s. A healthy disk, however slow, answers sooner: one that has spun
// down wakes within about 10 s, and the longest step a run reports on (a
// 32 MiB read, the page's for WebKit; 16 MiB elsewhere) takes 17 s at
// 2 MB/s. A share that went away answers later or never: network file
// systems wait a minute or more for a server before a read fails, and a
// hard mount waits for ever. Saying so costs little when it is a
// slow disk after all: the map goes on, and the maps taken back run
// elsewhere. (The tests' record may set a shorter bound, so that its cases
// of a read that never returns do not wait for this one.)
export const STALL_BOUND = self.lorvinkTest?.stallBound ?? 30000;

let watch = null;

// A sign of life from |worker|: any message from it, or a read the page
// served for it.
export function moved(worker) {
  worker.movedAt = performance.now();
  if (!worker.stalled) return;
  worker.stalled = false;
  const map = worker.jobs[0]?.map;
  if (map?.stall) {
    map.stall = null;
    showStall(map);
  }
  dispatch();  // it counts again: it may take maps that wait
}

// |worker| is handed a job: its clock starts now if it had none to do.
export function handing(worker) {
  if (worker.jobs.length === 0) worker.movedAt = performance.now();
  watch ??= setInterval(check, Math.max(250, STALL_BOUND / 4));
}

// |worker| is let go: its map, if stalled, no longer offers Stop.
export function gone(worker) {
  const map = worker.jobs[0]?.map;
  if (worker.stalled && map?.stall) {
    map.stall = null;
    showStall(map);
  }
}

function check() {
  const now = performance.now();
  const busy = pool.filter((worker) => worker.jobs.length > 0);
  if (busy.length === 0) {
    clearInterval(watch);
    watch = null;
    return;
  }
  for (const worker of busy) {
    if (!worker.stalled && now - worker.movedAt >= STALL_BOUND) stall(worker);
  }
}

function stall(worker) {
  worker.stalled = true;
  const [atWork] = worker.jobs;
  const taken = worker.jobs.splice(1);
  if (taken.length > 0) {
    // Should the worker move again, it skips them.
    try {
      worker.port.postMessage({ kind: 'drop', ids: taken.map((job) => job.id) });
    } catch {
      // a worker that takes no message runs none of them either
    }
    for (const job of taken.reverse()) job.again();
  }
  if (atWork.map) {
    atWork.map.stall = { since: worker.movedAt, bound: STALL_BOUND, stop: () => stop(worker, atWork) };
    showStall(atWork.map);
  }
  dispatch();
  show();  // the maps taken back and handed again are at work
}

function stop(worker, job) {
  if (worker.jobs[0] !== job || !worker.stalled) return;  // it moved, or ended, meanwhile
  const seconds = Math.round((performance.now() - worker.movedAt) / 1000);
  worker.jobs.shift();
  job.map.stall = null;
  showStall(job.map);
  job.end({ why: `it made no progress for ${seconds} s, and was stopped` });
  letGo(worker, null);
}
