// Rows that wait to come in sight: what a map's run came to is made only
// once its row is within a screen (at least REACH px) of the part of the
// list on screen, so
// that thousands of maps cost the rows a person looks at, not a full
// result each (its console text, its download link's address, its
// preview). The rows in sight are found from their places in the list (a
// binary search, as the rows lie in order), looked for again as the page
// scrolls or the list changes; an IntersectionObserver watching every
// ended row took Chromium far longer (see bench/README.md).
import { results } from '../dom.js';

const REACH = 800;
const unmade = new Map();  // row -> what to make of it once in sight
let due = false;

function lookSoon() {
  if (due) return;
  due = true;
  requestAnimationFrame(look);
}

// |make| called once |row| is in sight (now, if it is).
export function whenInSight(row, make) {
  unmade.set(row, make);
  lookSoon();
}

// The list changed where rows may have come in sight.
export const listChanged = lookSoon;

addEventListener('scroll', lookSoon, { passive: true });
addEventListener('resize', lookSoon);

function look() {
  due = false;
  if (unmade.size === 0) return;
  const reach = Math.max(innerHeight, REACH);
  const found = [];
  if (results.classList.contains('only-failed')) {
    // Only the failed rows are shown: as few as there are failures.
    for (const row of unmade.keys()) if (row.classList.contains('failed') && row.isConnected) found.push(row);
  } else {
    const rows = results.children;
    let low = 0;
    for (let high = rows.length; low < high;) {
      const middle = (low + high) >> 1;
      if (rows[middle].getBoundingClientRect().bottom < -reach) low = middle + 1;
      else high = middle;
    }
    for (let i = low; i < rows.length && rows[i].getBoundingClientRect().top <= innerHeight + reach; i++) {
      if (unmade.has(rows[i])) found.push(rows[i]);
    }
  }
  for (const row of found) {
    const make = unmade.get(row);
    unmade.delete(row);
    make();
  }
}
