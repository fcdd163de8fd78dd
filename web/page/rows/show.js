// What becomes of each map, shown as it comes, whichever worker runs it and
// whatever the maps before it: working once its worker is at it, then done,
// left alone or failed the moment its run ends. Each change costs a word
// and a class in the map's row and the totals; what the run came to is made
// once the row is in sight (in-sight.js).
import { mapFailed, mapsCame, runMayHaveEnded } from '../live-region.js';
import { pool } from '../workers/pool.js';
import { whenInSight } from './in-sight.js';
import { progressOf } from './progress.js';
import { keepTexts, showAnswer, stateOf, unfinished } from './result.js';
import { newRow, setState } from './row.js';
import { count, showTotals, toGo } from './totals.js';

// Changes are shown together, at most every SHOW_EVERY ms while maps run,
// and at once when none is left: each showing costs the browser a layout
// of the list, as long as the list is.
const SHOW_EVERY = 100;
const ended = [];  // maps whose run ended, not yet shown so
let due = false;
let timer = null;
let shownAt = -Infinity;

// A map's row, as the map comes.
export function rowFor(path) {
  const row = newRow(path);
  count(null, 'waiting');
  mapsCame(1);
  show();
  return row;
}

// Shows what changed: |map| ended, if given, and the maps that are now at
// work. The changes of one task are shown together, once it has done them.
export function show(map = null) {
  if (map) ended.push(map);
  if (due) return;
  due = true;
  queueMicrotask(showSoon);
}

// Every run ended so far shown so at once, its texts kept for the .zip: a
// .zip asked for in the task a run ends in holds that run's texts.
export function showEnded() {
  if (ended.length === 0) return;
  clearTimeout(timer);
  timer = null;
  showNow();
}

function showSoon() {
  due = false;
  const wait = shownAt + SHOW_EVERY - performance.now();
  if (wait <= 0 || ended.length >= toGo()) {
    clearTimeout(timer);
    timer = null;
    showNow();
  } else {
    timer ??= setTimeout(() => {
      timer = null;
      showNow();
    }, wait);
  }
}

function showNow() {
  shownAt = performance.now();
  // The oldest map a worker was handed and has not answered is the one it
  // is running (it takes them one at a time, in order).
  for (const worker of pool) {
    const map = worker.jobs[0]?.map;
    if (map && !map.state) atWork(map);
  }
  for (const map of ended.splice(0)) finish(map);
  showTotals();
  runMayHaveEnded();
}

function moveTo(map, state) {
  count(map.state ?? 'waiting', state);
  map.state = state;
  setState(map.row, state);
}

function atWork(map) {
  moveTo(map, 'working');
  map.bar = progressOf(map.row);
  if (map.last) map.bar.update(map.last);
}

// |map| reports progress (its worker's, or the page's reads for it): it
// is at work, and its row says so at once, not at the next showing, so
// that a person who looks at it then sees it at work.
export function progressed(map, event) {
  map.last = event;
  if (map.state) {
    map.bar?.update(event);
    return;
  }
  atWork(map);
  showTotals();
}

// Never throws: whatever happens, the map ends in a state, once.
function finish(map) {
  if (map.state && map.state !== 'working') return;
  map.bar?.end();
  const { row, path, outcome } = map;
  let state = 'failed';
  if (outcome.why === undefined) {
    try {
      row.dataset.read = outcome.answer.read;  // the bytes of the map read to serve the tool's reads
      keepTexts(outcome.answer);
      state = stateOf(outcome.answer);
    } catch (error) {
      map.outcome = { why: pageError(error) };
    }
  }
  moveTo(map, state);
  if (state === 'failed') mapFailed(path);
  whenInSight(row, () => showResult(map));
}

const pageError = (error) => `the page met an error (${error.name}: ${error.message})`;

// What the run came to, in the map's row. A result the page cannot show
// fails its map with the reason.
function showResult(map) {
  const { row, outcome } = map;
  try {
    if (outcome.why === undefined) showAnswer(row, outcome.answer);
    else unfinished(row, outcome.why);
  } catch (error) {
    unfinished(row, pageError(error));
    if (map.state !== 'failed') {
      moveTo(map, 'failed');
      mapFailed(map.path);
      showTotals();
    }
  }
}
