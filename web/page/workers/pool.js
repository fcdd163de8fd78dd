// The workers: at most POOL at once, each running one map at a time, and
// handed the next before it is done, so that it never waits on the page.
// They are made when the page loads, so that the first map finds them
// ready, and again after one has ended. A worker is handed nothing before
// it has said it is alive, and one that has not within START_BOUND is let
// go (let-go.js). From then on it holds a lock named after it for its
// whole life: when the page is granted that lock, the worker has ended,
// closed, crashed or out of memory alike. One that has stopped moving
// (stall.js) no longer counts among the POOL.
import workerSource from 'worker-source';
import { dispatch } from '../queue.js';
import { note } from '../rows/note.js';
import { letGo } from './let-go.js';
import { moved } from './stall.js';

export const POOL = Math.max(1, Math.min(navigator.hardwareConcurrency || 1, 4));
export const AHEAD = 4;  // maps handed to one worker at a time: the one it runs and those after it
const START_BOUND = 10000;  // ms for a new worker to say it is alive
export const MOST_FAILED_STARTS = 3;  // in a row, before the maps waiting for a worker are failed
export const pool = [];  // the workers, each { name, port, ready, gone, stalled, jobs: what it was handed, oldest first }
export const starts = { failed: 0 };  // starts that failed in a row
let workerURL = null;
let unwatchedNoted = false;

export function startWorker() {
  workerURL ??= URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
  const name = `lorvink-${Date.now()}-${Math.random().toString(36).slice(2)}`;
  const started = { name, jobs: [], ready: false, gone: false, port: new Worker(workerURL, { name }) };
  started.startBound = setTimeout(() => letGo(started, null), START_BOUND);
  started.port.onmessage = (event) => {
    const message = event.data;
    moved(started);
    if (message.kind === 'alive') {
      clearTimeout(started.startBound);
      started.ready = true;
      started.readsBlobs = message.readsBlobs;
      starts.failed = 0;
      if (message.watched) {
        navigator.locks.request(name, () => letGo(started, 'its worker ended'));
      } else if (!unwatchedNoted) {
        unwatchedNoted = true;
        note('This browser lends the page no locks here (as when it is opened over plain HTTP), so the page cannot '
             + 'learn that the browser has ended one of its workers: the map that worker was running would stay '
             + '"working". Opened from a file or over HTTPS, such a map ends as failed and the rest go on.');
      }
      dispatch();
      return;
    }
    const job = started.jobs.find((j) => j.id === message.id);
    if (!job) return;
    if (message.kind === 'large') {
      started.jobs.splice(started.jobs.indexOf(job), 1);
      job.large();
      dispatch();
      return;
    }
    if (message.kind === 'progress' || message.kind === 'need') {
      job.event(message, (answer, transfer) => {
        try {
          started.port.postMessage({ ...answer, id: job.id }, transfer);
        } catch (error) {
          letGo(started, `the map's bytes could not be handed to its worker (${error.name})`);
        }
      }, () => moved(started));
      return;
    }
    started.jobs.splice(started.jobs.indexOf(job), 1);
    if (message.kind === 'failed') {
      job.end({ why: `the run stopped on an error (${message.error})` });
      letGo(started, null);  // what it was handed after that map goes to a fresh worker
    } else {
      job.end({ answer: message });
    }
    dispatch();
  };
  started.port.onerror = (event) => {
    event.preventDefault();
    letGo(started, 'its worker stopped on an error' + (event.message ? ` (${event.message})` : ''));
  };
  started.port.onmessageerror = () => letGo(started, 'a message from its worker could not be read');
  pool.push(started);
  return started;
}

// The worker to hand a job to: an idle one that is alive and moving, else
// the least busy such; while there is room, a new one is started besides,
// for the jobs after this (after starts that failed in a row, only when no
// other is left). Workers that have stopped moving are kept beside the
// POOL, at most as many again: where the browser reads no file while one
// read hangs (Firefox and WebKit), every worker stops in turn, and more
// would only stop as well. Null when none is alive yet: the job waits for
// the next to say so. Throws what the start threw when no worker is left
// to run the job.
export function freeWorker() {
  const moving = pool.filter((w) => !w.stalled);
  const alive = moving.filter((w) => w.ready);
  const idle = alive.find((w) => w.jobs.length === 0);
  if (idle) return idle;
  if (moving.length < POOL && pool.length < 2 * POOL
      && (starts.failed < MOST_FAILED_STARTS || moving.length === 0)) {
    try {
      startWorker();
    } catch (error) {
      starts.failed++;
      if (moving.length === 0) throw error;
    }
  }
  if (alive.length === 0) return null;
  return alive.reduce((a, b) => (b.jobs.length < a.jobs.length ? b : a));
}
