// The live region: what a screen reader reads out.
import { announcer, element } from './dom.js';

// Each state a line of its own in the live region (a log), so that a
// state followed at once by the next map's is still there to be read out.
export function announce(text) {
  announcer.append(element('p', '', text));
  while (announcer.childElementCount > 20) announcer.firstElementChild.remove();
}
