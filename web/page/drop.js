// Where a drop is taken: a drop anywhere on the page, of maps or folders
// of them. Dropped files never open in place of the page and its results.
import { dropZone } from './dom.js';
import { addFiles, isMap } from './pick.js';
import { addMap } from './queue.js';
import { note } from './rows/note.js';

// Every map under a dropped folder, as `find DIR -iname '*.bsp'` finds
// them.
async function walk(entry, found) {
  if (entry.isFile) {
    if (isMap(entry.name)) found.push([entry.fullPath.replace(/^\//, ''), entry]);
    return;
  }
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const child of batch) await walk(child, found);
  }
}

const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));

let dragDepth = 0;
document.addEventListener('dragenter', () => {
  dragDepth++;
  dropZone.classList.add('over');
});
document.addEventListener('dragleave', () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    dropZone.classList.remove('over');
  }
});
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  dragDepth = 0;
  dropZone.classList.remove('over');
  const items = [...(event.dataTransfer?.items ?? [])];
  const entries = items.map((item) => item.webkitGetAsEntry?.() ?? null);
  if (!entries.some((entry) => entry?.isDirectory)) {
    addFiles(event.dataTransfer?.files ?? []);
    return;
  }
  for (const entry of entries) {
    if (!entry) continue;
    const found = [];
    try {
      await walk(entry, found);
    } catch (error) {
      note(`The browser could not list ${entry.name} (${error.name}): its maps were not run.`);
      continue;
    }
    if (entry.isDirectory && found.length === 0) note(`No map in ${entry.name}: no file there ends in .bsp.`);
    for (const [path, fileEntry] of found) {
      try {
        addMap(path, await fileOf(fileEntry));
      } catch (error) {
        note(`The browser could not open ${path} (${error.name}): it was not run.`);
      }
    }
  }
});
