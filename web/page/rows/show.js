// The maps shown one after another in the order they came, each working,
// then done, left alone or failed, whichever worker ran it and whenever.
import { maps } from '../queue.js';
import { progressOf } from './progress.js';
import { showAnswer, unfinished } from './result.js';
import { setState } from './row.js';

// Each state is its own change, with the page's other work between, for
// the live region's listeners.
let shownUpTo = 0;
let showing = false;
export async function show() {
  if (showing) return;
  showing = true;
  try {
    while (shownUpTo < maps.length) {
      const map = maps[shownUpTo];
      if (!map.shown) {
        map.shown = true;
        setState(map.row, map.path, 'working');
        map.bar = progressOf(map.row);
        if (map.last) map.bar.update(map.last);
        await null;
      }
      if (!map.outcome) break;
      finish(map);
      shownUpTo++;
      await null;
    }
  } finally {
    showing = false;
  }
}

// Never throws: whatever happens, the map ends in a state.
function finish({ row, path, outcome, bar }) {
  try {
    if (outcome.why === undefined) {
      showAnswer(row, path, outcome.answer);
      return;
    }
    unfinished(row, path, outcome.why);
  } catch (error) {
    unfinished(row, path, `the page met an error (${error.name}: ${error.message})`);
  } finally {
    bar.end();
  }
}
