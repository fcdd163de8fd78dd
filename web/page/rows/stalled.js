// A map at work that has made no progress for a while (map.stall, set by
// ../workers/stall.js): its row says so and offers Stop. The one function
// here is called when a map stalls and when it moves again or ends, and
// by whatever makes a map's row, for a row made while its map is stalled.
import { element } from '../dom.js';
import { announce } from '../live-region.js';

export function showStall(map) {
  map.row?.querySelector(':scope > .stalled')?.remove();
  const { stall, row } = map;
  if (!stall || !row) return;
  const seconds = Math.max(1, Math.round(stall.bound / 1000));
  const note = element('p', 'stalled', `No progress for ${seconds} s: the browser has not finished reading this map, `
                       + 'as when the disk or network share it is on stops answering (some browsers then read no '
                       + 'other file until it answers). It may yet go on. ');
  const button = element('button', 'stop', 'Stop');
  button.type = 'button';
  button.setAttribute('aria-label', `Stop ${map.path}`);
  button.addEventListener('click', () => stall.stop(), { once: true });
  note.append(button);
  row.querySelector('.title').after(note);
  if (!stall.announced) {
    stall.announced = true;
    announce(`${map.path}: no progress for ${seconds} s; it can be stopped`);
  }
}
