// Maps picked with the page's two buttons: maps, or a folder of them.
import { addMap } from './queue.js';
import { note } from './rows/note.js';

export const isMap = (name) => /\.bsp$/i.test(name);

export function addFiles(files) {
  // Chromium learns a picked file's size from its browser process the first
  // time it is asked, as when the file is handed to a worker: asked for all
  // at once here, it costs a fraction of what it costs one map at a time
  // while the workers are reading.
  let bytes = 0;
  for (const file of files) bytes += file.size;
  if (bytes >= 0) for (const file of files) addMap(file.webkitRelativePath || file.name, file);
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
