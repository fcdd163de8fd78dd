// The live region: what a screen reader reads out. Not every map: a run's
// start, its failures and its end, each a line of its own in a log, so
// that a line followed at once by the next is still there to be read out.
import { announcer, element } from './dom.js';
import { ended, toGo } from './rows/totals.js';

function append(text) {
  announcer.append(element('p', '', text));
  while (announcer.childElementCount > 20) announcer.firstElementChild.remove();
}

// Any other line (a .zip made, a folder with no map) comes after the start
// of the run it follows, even when that start is still gathering maps.
export function announce(text) {
  sayStart();
  append(text);
}

// A run lasts from a map that comes while none is waiting or at work until
// every map is done, left alone or failed. Its start is said once its maps
// have come (maps dropped from a folder come one by one), or before the
// first line that follows it; failures that come close together are said
// together; its end with the totals.
const GATHER = 500;  // ms the start and the failures wait for more
const { format: number } = new Intl.NumberFormat('en');
let running = false;
let added = 0;  // maps come in this run, not yet said
let earlier = 0;  // maps on the page before this run
let startTimer = null;
let lastCame = 0;
let failed = [];  // the paths failed, not yet said
let failedTimer = null;

// |names| in a line read out: the first |most|, and how many more.
export function named(names, most) {
  const shown = names.slice(0, most).join(', ');
  return names.length > most ? `${shown} and ${number(names.length - most)} more` : shown;
}

function sayStart() {
  clearTimeout(startTimer);
  startTimer = null;
  if (added === 0) return;
  append(`Running ${number(added)}${earlier > 0 ? ' more' : ''} ${added === 1 ? 'map' : 'maps'}.`);
  earlier += added;
  added = 0;
}

function sayFailed() {
  clearTimeout(failedTimer);
  failedTimer = null;
  if (failed.length === 0) return;
  sayStart();
  append(failed.length === 1 ? `Failed: ${failed[0]}.` : `${number(failed.length)} failed: ${named(failed, 3)}.`);
  failed = [];
}

// |count| maps have come.
export function mapsCame(count) {
  running = true;
  added += count;
  lastCame = performance.now();
  startTimer ??= setTimeout(startOnceCome, GATHER);
}

function startOnceCome() {
  const since = performance.now() - lastCame;
  if (since < GATHER) startTimer = setTimeout(startOnceCome, GATHER - since);
  else sayStart();
}

export function mapFailed(path) {
  failed.push(path);
  failedTimer ??= setTimeout(sayFailed, GATHER);
}

// Said once no map is left waiting or at work.
export function runMayHaveEnded() {
  if (!running || toGo() > 0) return;
  running = false;
  sayStart();
  sayFailed();
  append(`All maps ended: ${ended(', ')}.`);
}
