// The jobs the page took back from this worker while it had stopped moving
// (a read of the map at work here never returned), to run them elsewhere:
// should the worker move again, each is skipped when its turn comes, and
// one already waiting for the page's slices ends there.
import { abandonWait } from './read/by-page.js';

export const takenBack = new Set();

export function takeBack(ids) {
  for (const id of ids) {
    takenBack.add(id);
    abandonWait(id);
  }
}
