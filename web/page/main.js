// The page: maps in, the tool's own console text and .txt files out. The
// tool runs in workers (../worker/), each map in one of them, side by side
// where the machine has the cores; each map's row, in the order the maps
// came, shows its state as its run ends, under totals that stay in view;
// nothing leaves the machine. Whatever becomes of a
// run, its map ends done, left alone or failed, and the maps after it still
// run: a worker that ends or fails is let go, and the maps it had not
// started go to a fresh one.
//
// Where things are:
//   pick.js, drop.js          maps picked with the buttons; a drop taken
//   queue.js                  the maps in line, each handed to a worker as a job
//   workers/pool.js           the workers' lives: started, their messages
//   workers/hand.js           a job handed to a worker
//   workers/let-go.js         a worker let go, what it held handed on
//   workers/stall.js          a worker that stopped moving: its map offers Stop
//   serve-reads.js            the page reading a map for a worker that cannot
//   rows/                     the results: a map's row, its state, its result
//   live-region.js            what is read out
//   leaving.js                the browser asks before the page is left mid-run
//   texts.js                  the texts so far, and their names
//   zip.js, zip-archive.js    the .zip: its button, and the archive
import './pick.js';
import './drop.js';
import './zip.js';
import './leaving.js';
import { POOL, pool, startWorker } from './workers/pool.js';

// The workers, ready before the first map; one the page could not make
// here is made again for the first map, which fails if it cannot be.
try {
  while (pool.length < POOL) startWorker();
} catch {
  // see dispatch
}
