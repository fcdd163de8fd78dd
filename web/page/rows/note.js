// A note among the results, for what is not a map's: read out as well.
import { element } from '../dom.js';
import { announce } from '../live-region.js';
import { place } from './row.js';

export function note(text) {
  const placed = element('li', 'note', text);
  place(placed);
  announce(text);
  return placed;
}
