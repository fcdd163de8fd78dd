// The totals, in view however far the list is scrolled: how many maps are
// done, left alone and failed, and how many are still to go; and a switch
// that shows only the failed ones.
import { results } from '../dom.js';
import { listChanged } from './in-sight.js';

const bar = document.getElementById('totals');
const line = document.getElementById('counts');
const onlyFailed = document.getElementById('only-failed');

// Maps in each state: waiting, working, done, left alone, failed.
export const counts = { waiting: 0, working: 0, done: 0, 'left alone': 0, failed: 0 };

export const toGo = () => counts.waiting + counts.working;

const { format: number } = new Intl.NumberFormat('en');

// "2,987 done · 10 left alone · 3 failed", with |joiner| between.
export function ended(joiner = ' · ') {
  return [`${number(counts.done)} done`, `${number(counts['left alone'])} left alone`,
          `${number(counts.failed)} failed`].join(joiner);
}

// A map moved from state |from| (none for a new map) to |to|.
export function count(from, to) {
  if (from) counts[from]--;
  counts[to]++;
}

// The bar as the counts now stand.
export function showTotals() {
  bar.hidden = false;
  line.textContent = ended() + (toGo() > 0 ? ` · ${number(toGo())} to go` : '');
  onlyFailed.classList.toggle('unready', counts.failed === 0 && !results.classList.contains('only-failed'));
}

onlyFailed.addEventListener('click', () => {
  const only = results.classList.toggle('only-failed');
  onlyFailed.setAttribute('aria-pressed', String(only));
  showTotals();
  listChanged();
});
