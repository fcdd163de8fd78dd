// Rows that wait to come in sight: what a map's run came to is made only
// once its row is within a screen (at least REACH px) of the part of the
// list on screen, so
// that thousands of maps cost the rows a person looks at, not a full
// result each (its console text, its download link's address, its
// preview). The rows in sight are found from their places in the list (a
// binary search, as the rows lie in order), and kept as a range of places
// until the page scrolls or the list changes size: a row that ends is
// looked up in that range, not measured, as measuring a row lays out the
// whole list, whose rows change state all the while maps run (measured
// for every row that ended, that took Chromium 4 of the 19 s of 3,000 maps
// on the page's thread). An IntersectionObserver watching every ended row
// took Chromium far longer (see bench/README.md).
import { results } from '../dom.js';

const REACH = 800;
const unmade = new Map();  // row -> what to make of it once in sight
let range = null;  // [first, last] places in the list of the rows in sight, or null: to be measured
let due = false;

function lookSoon() {
  if (due) return;
  due = true;
  requestAnimationFrame(look);
}

function measureSoon() {
  range = null;
  lookSoon();
}

// |make| called once |row| is in sight (soon, if it is).
export function whenInSight(row, make) {
  unmade.set(row, make);
  if (range === null || results.classList.contains('only-failed')
      || (row.listPlace >= range[0] && row.listPlace <= range[1])) lookSoon();
}

// The list changed where rows may have come in sight.
export const listChanged = measureSoon;

addEventListener('scroll', measureSoon, { passive: true });
addEventListener('resize', measureSoon);
// Rows put in, results made, a preview opened or closed, a line above the
// list shown: rows moved.
new ResizeObserver(measureSoon).observe(document.body);

// The places among |rows| (in the list's order, each shown) of those
// within reach of the screen.
function measure(rows) {
  const reach = Math.max(innerHeight, REACH);
  let low = 0;
  for (let high = rows.length; low < high;) {
    const middle = (low + high) >> 1;
    if (rows[middle].getBoundingClientRect().bottom < -reach) low = middle + 1;
    else high = middle;
  }
  let last = low - 1;
  while (last + 1 < rows.length && rows[last + 1].getBoundingClientRect().top <= innerHeight + reach) last++;
  return [low, last];
}

function look() {
  due = false;
  if (unmade.size === 0) return;
  const found = [];
  // Only the failed rows shown: those in sight among them, measured each
  // time, as there may be thousands.
  const only = results.classList.contains('only-failed');
  const rows = only ? results.querySelectorAll(':scope > li.map.failed') : results.children;
  const [first, last] = only ? measure(rows) : (range ??= measure(rows));
  for (let i = first; i <= last; i++) if (unmade.has(rows[i])) found.push(rows[i]);
  for (const row of found) {
    const make = unmade.get(row);
    unmade.delete(row);
    make();
  }
}
