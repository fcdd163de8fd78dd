// A map's row in the results: its name and its state, made the moment the
// map comes, and put in the list a slice at a time, so that a pick of
// thousands of maps never holds the page's thread long. What the map's run
// came to is made only once its row comes in sight (in-sight.js).
import { element, results } from '../dom.js';
import { listChanged } from './in-sight.js';

// Rows put in the list between two frames, at most: the rest go in after
// the frames that follow, in order. (3,000 rows put in at once took
// Chromium a layout of about 300 ms here; see bench/README.md.)
const SLICE = 250;
const unplaced = [];  // rows and notes made, not yet in the list, in order
let placedNow = 0;
let placed = 0;  // rows and notes in the list: each node's place there is its listPlace

function append(nodes) {
  for (const node of nodes) node.listPlace = placed++;
  results.append(...nodes);
}

// |node| put at the end of the list: at once while fewer than SLICE went
// in since the last frame and none waits before it, else after a frame.
export function place(node) {
  if (unplaced.length === 0 && placedNow < SLICE) {
    if (placedNow++ === 0) afterFrame(() => (placedNow = 0));
    append([node]);
    return;
  }
  if (unplaced.push(node) === 1) afterFrame(placeSlice);
}

function placeSlice() {
  append(unplaced.splice(0, SLICE));
  if (unplaced.length > 0) afterFrame(placeSlice);
  listChanged();
}

// A page out of sight draws no frames, nor lays anything out.
const afterFrame = (then) => (document.hidden ? setTimeout(then) : requestAnimationFrame(then));

export function newRow(path) {
  const row = element('li', 'map waiting');
  const title = element('div', 'title');
  title.append(element('span', 'name', path), element('span', 'state', 'waiting'));
  row.append(title);
  place(row);
  return row;
}

// |name|: waiting, working, done, left alone or failed.
export function setState(row, name) {
  row.className = 'map ' + name.replace(/ /g, '-');
  row.querySelector('.state').textContent = name;
}
