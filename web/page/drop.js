// Where a drop is taken: a drop anywhere on the page, of maps or folders
// of them. Dropped files never open in place of the page and its results.
import { dropZone } from './dom.js';
import { addFiles, isMap } from './pick.js';
import { addMap } from './queue.js';
import { note } from './rows/note.js';

// Every map under a dropped folder, as `find DIR -iname '*.bsp'` finds
// them: [relative path, a function giving its File].
//
// A folder is listed through its FileSystemHandle where the browser gives
// one (Chromium), which lists it from a page opened from a file as well;
// elsewhere, or where the browser refuses the handle, through its entry
// (webkitGetAsEntry), whose readers Chromium refuses such a page
// (EncodingError) while other browsers list the folder.
async function walkHandle(handle, path, found) {
  if (handle.kind === 'file') {
    if (isMap(handle.name)) found.push([path, () => handle.getFile()]);
    return;
  }
  for await (const child of handle.values()) await walkHandle(child, `${path}/${child.name}`, found);
}

async function walkEntry(entry, found) {
  if (entry.isFile) {
    if (isMap(entry.name)) found.push([entry.fullPath.replace(/^\//, ''), () => fileOf(entry)]);
    return;
  }
  const reader = entry.createReader();
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const child of batch) await walkEntry(child, found);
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
  // Each item's entry and handle are asked for at once: the items are
  // emptied once the drop has been handled.
  const entries = items.map((item) => item.webkitGetAsEntry?.() ?? null);
  if (!entries.some((entry) => entry?.isDirectory)) {
    addFiles(event.dataTransfer?.files ?? []);
    return;
  }
  const handles = items.map((item) => item.getAsFileSystemHandle?.().catch(() => null) ?? null);
  for (const [index, entry] of entries.entries()) {
    const handle = await handles[index];
    const name = handle?.name ?? entry?.name;
    if (name === undefined) continue;
    const found = [];
    try {
      if (handle) await walkHandle(handle, name, found);
      else await walkEntry(entry, found);
    } catch (error) {
      note(`The browser could not list ${name} (${error.name}): its maps were not run.`);
      continue;
    }
    const isFolder = handle ? handle.kind === 'directory' : entry.isDirectory;
    if (isFolder && found.length === 0) note(`No map in ${name}: no file there ends in .bsp.`);
    for (const [path, file] of found) {
      try {
        addMap(path, await file());
      } catch (error) {
        note(`The browser could not open ${path} (${error.name}): it was not run.`);
      }
    }
  }
});
