// The worker that runs lorvink: one fresh instance of the module for each
// map (run.js). The map is the File the user gave, never read whole: each
// read the tool makes is served from a slice of it (read/serve-read.js),
// so a map costs what the tool reads of it (its header, then its lump).
// Each file the tool writes beside it is kept as Blobs, one for each
// stretch of a write call, never copied again (wasi/text-file.js). What the
// tool printed and those files go back to the page, which stays free to
// answer the user while a large map is copied here.
//
// Where things are:
//   run.js                 a map's run, started again when it must wait
//   read/serve-read.js     where a read of the map is served, and its routes:
//   read/at-once.js, read/streamed.js, read/by-page.js
//   wasi/                  the run's files: the map, the texts, the folder,
//                          and the calls served straight from memory
//   taken-back.js          the jobs the page took back from this worker
import { slicesArrived } from './read/by-page.js';
import { readsBlobs } from './read/serve-read.js';
import { run } from './run.js';
import { takeBack, takenBack } from './taken-back.js';

// Runs are taken one at a time, in the order they came: the page
// may hand over the next map before this one is done, and knows that the
// oldest it is still waiting for is the one at work here.
let queue = Promise.resolve();
onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'slices') {
    slicesArrived(message);
    return;
  }
  if (message.kind === 'drop') {
    takeBack(message.ids);
    return;
  }
  queue = queue.then(() => (takenBack.has(message.id) ? undefined : run(message))).catch((error) => {
    if (takenBack.has(message.id)) return;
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
