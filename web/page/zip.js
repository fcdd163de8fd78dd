// The .zip of every text so far, made by a worker when the button asks.
import { allButton, downloadLink } from './dom.js';
import { dispatch, waiting } from './queue.js';
import { note } from './rows/note.js';
import { written } from './texts.js';
import { hand } from './workers/hand.js';

// The .zip of |texts| ([name, Blob]) made by a worker, as one more job in
// the line. A worker let go before it came to the .zip (another map's run
// ended it) hands it on: the texts are read again for the next, at most
// MOST_ZIP_TRIES times in all.
const MOST_ZIP_TRIES = 3;
function zipIn(texts) {
  return new Promise((resolve, reject) => {
    let tries = 0;
    const attempt = async () => {
      tries++;
      let entries;
      try {
        entries = await Promise.all(texts.map(async ([name, blob]) => [name, await blob.arrayBuffer()]));
      } catch (error) {
        reject(new Error(`a text could not be read (${error.name})`));
        return;
      }
      const job = {
        event: () => {},
        end: ({ answer, why }) => (why === undefined ? resolve(answer) : reject(new Error(why))),
        again: () => (tries < MOST_ZIP_TRIES ? attempt() : reject(new Error('its workers were let go'))),
        large: () => {},
      };
      waiting.push({
        zip: true,
        handTo: (target) => hand(target, { kind: 'zip', entries }, job, entries.map(([, bytes]) => bytes)),
        fail: (why) => reject(new Error(why)),
      });
      dispatch();
    };
    attempt();
  });
}

// Only the last .zip made is kept behind its address, so that each click's
// archive does not stay in memory as long as the page, while a download
// waiting on a slow save dialog still finds it.
let lastZip = null;
allButton.addEventListener('click', async () => {
  try {
    const { archive } = await zipIn([...written]);
    const link = downloadLink('lorvink-texts.zip', new Blob([archive], { type: 'application/zip' }));
    if (lastZip) URL.revokeObjectURL(lastZip);
    lastZip = link.href;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
  } catch (error) {
    note(`The page could not make the .zip: ${error.message}.`);
  }
});
