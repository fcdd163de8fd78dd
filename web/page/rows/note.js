// A note among the results, for what is not a map's: read out as well.
import { announce } from '../live-region.js';
import { element, results } from '../dom.js';

export function note(text) {
  results.append(element('li', 'note', text));
  announce(text);
}
