// Where a worker is let go: ended, and what it was handed handed on.
import { dispatch, waiting } from '../queue.js';
import { show } from '../rows/show.js';
import { MOST_FAILED_STARTS, pool, starts } from './pool.js';
import { gone } from './stall.js';

// Ends |stopped|. The oldest job it was handed is the one it was running,
// which ends with |why| (unless |why| is null: none was to blame); the
// jobs it had not started are handed to another worker.
export function letGo(stopped, why) {
  if (stopped.gone) return;
  stopped.gone = true;
  gone(stopped);
  clearTimeout(stopped.startBound);
  stopped.port.terminate();
  pool.splice(pool.indexOf(stopped), 1);
  const jobs = stopped.jobs.splice(0);
  if (why !== null && jobs.length > 0) jobs.shift().end({ why });
  for (const job of jobs.reverse()) job.again();
  // Workers that end before they are alive, again and again, are not
  // started again while another is alive, which runs what waits; with none
  // left (or only those that have stopped moving), what waits fails, with
  // the reason.
  if (!stopped.ready && ++starts.failed >= MOST_FAILED_STARTS && pool.every((w) => w.stalled)) {
    starts.failed = 0;
    for (const item of waiting.splice(0)) item.fail('no worker could be started to run it');
    show();
  }
  dispatch();
}
