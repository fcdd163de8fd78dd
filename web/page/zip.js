// The .zip of every text so far, made on the page at a click, out of the
// workers' line: it comes at once with the texts made so far, and says how
// many maps are still to run and are not in it. A click while one is being
// made makes no other. A text that cannot be read is left out and named;
// the rest still come.
import { allButton, downloadLink, element } from './dom.js';
import { announce } from './live-region.js';
import { maps } from './queue.js';
import { showEnded } from './rows/show.js';
import { written } from './texts.js';
import { zipOf } from './zip-archive.js';

const status = document.getElementById('zip-status');
const count = (n, one, many = one + 's') => `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;
const gibibytes = (bytes) => (bytes / (1 << 30)).toFixed(1) + ' GiB';

function say(text) {
  status.textContent = text;
  announce(text);
}

// Only the last .zip made is kept behind its address, so that each click's
// archive does not stay in memory as long as the page, while a download
// waiting on a slow save dialog still finds it.
let lastZip = null;
let making = false;
allButton.addEventListener('click', async () => {
  if (making) return;
  making = true;
  allButton.setAttribute('aria-disabled', 'true');
  showEnded();
  const texts = [...written];
  const toRun = maps.filter((map) => !map.outcome).length;
  say(`Making the .zip of ${count(texts.length, 'text')}…`);
  try {
    const { blob, left } = await zipOf(texts, (read, total) => {
      if (total >= 1 << 30) status.textContent = `Making the .zip: ${gibibytes(read)} of ${gibibytes(total)} read…`;
    });
    const held = texts.length - left.length;
    const unread = left.length === 0 ? ''
      : ` Left out, as ${left.length === 1 ? 'it' : 'they'} could not be read: `
        + `${left.map(([name, why]) => `${name} (${why})`).join(', ')}.`;
    if (held === 0) {
      say(`No .zip was made: no text could be read.${unread}`);
      return;
    }
    const link = downloadLink('lorvink-texts.zip', blob);
    if (lastZip) URL.revokeObjectURL(lastZip);
    lastZip = link.href;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    const what = left.length > 0 ? `${held.toLocaleString('en-US')} of the ${count(texts.length, 'text')}`
      : `${toRun > 0 || held === 1 ? 'the' : 'all'} ${count(held, 'text')}`;
    const rest = toRun === 0 ? ''
      : ` ${toRun.toLocaleString('en-US')} of the ${count(maps.length, 'map')} ${toRun === 1 ? 'is' : 'are'} still to run, `
        + 'and not in it.';
    say(`lorvink-texts.zip holds ${what}${toRun > 0 ? ' made so far' : ''}.${rest}${unread}`);
  } catch (error) {
    say(`The page could not make the .zip (${error.name}: ${error.message}).`);
  } finally {
    making = false;
    allButton.removeAttribute('aria-disabled');
  }
});
