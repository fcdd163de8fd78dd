// Maps picked with the page's two buttons: maps, or a folder of them.
import { addMap } from './queue.js';
import { note } from './rows/note.js';

export const isMap = (name) => /\.bsp$/i.test(name);

// The page does not ask the picked files' sizes here: Chromium asks its
// browser process for a file's size and time the first time, and waits for
// the answer (0.2 to 0.6 ms a file here), so for 3,000 maps the pick's task
// took over a second. Chromium asks as each map is handed to its worker
// instead (a File sent carries its size), one at a time.
export function addFiles(files) {
  for (const file of files) addMap(file.webkitRelativePath || file.name, file);
}

document.getElementById('pick-maps').addEventListener('change', (event) => {
  addFiles(event.target.files);
  event.target.value = '';
});
document.getElementById('pick-folder').addEventListener('change', (event) => {
  const files = [...event.target.files];
  const maps = files.filter((file) => isMap(file.name));
  if (maps.length === 0) {
    const folder = files.length > 0 ? files[0].webkitRelativePath.split('/')[0] : 'the chosen folder';
    note(`No map in ${folder}: no file there ends in .bsp.`);
  }
  addFiles(maps);
  event.target.value = '';
});
