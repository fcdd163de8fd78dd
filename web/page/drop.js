// Where a drop is taken: a drop anywhere on the page, of maps or folders
// of them. Dropped files never open in place of the page and its results.
import { dropZone } from './dom.js';
import { named } from './live-region.js';
import { addFiles, isMap } from './pick.js';
import { addMap } from './queue.js';
import { note } from './rows/note.js';

// Every map under a dropped folder, as `find DIR -iname '*.bsp'` finds
// them: [relative path, a function giving its File].
//
// A folder is listed through its entry (webkitGetAsEntry), which gives
// every name in it. Chromium refuses an entry's readers to a page opened
// from a file (EncodingError); there the folder is listed through its
// FileSystemHandle instead, which leaves out, without a word, names that
// Windows keeps for devices or would refuse (con.bsp, aux.bsp, a:b.bsp):
// the page says so, and "Choose a folder…" lists them all.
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

const FILES_A_TASK = 250;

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
  const maps = [];
  const throughHandle = [];  // folders listed through their handle
  const empty = [];  // folders holding no map
  for (const [index, entry] of entries.entries()) {
    const handle = await handles[index];
    const name = entry?.name ?? handle?.name;
    if (name === undefined) continue;
    const isFolder = entry ? entry.isDirectory : handle.kind === 'directory';
    if (!isFolder) {
      // A file dropped beside a folder runs whatever its name, as it
      // would dropped alone.
      // Its handle gives it where Chromium refuses its entry (a page
      // opened from a file).
      maps.push([name, () => (handle ? handle.getFile() : fileOf(entry))]);
      continue;
    }
    let found = [];
    try {
      if (!entry) throw new Error('no entry');
      await walkEntry(entry, found);
    } catch (error) {
      found = [];
      try {
        if (!handle) throw error;
        await walkHandle(handle, name, found);
        throughHandle.push(name);
      } catch (handleError) {
        note(`The browser could not list ${name} (${handleError.name}): its maps were not run.`);
        continue;
      }
    }
    if (found.length === 0) empty.push(name);
    maps.push(...found);
  }
  // One note for the drop's folders alike, not one each: a drop of many
  // folders would read out as many.
  if (throughHandle.length > 0) {
    note(`${named(throughHandle, 5)} ${throughHandle.length === 1 ? 'was' : 'were'} listed through the browser's `
         + 'folder handle, which leaves out names Windows keeps for devices or would refuse (con.bsp, aux.bsp, '
         + 'a:b.bsp): to run every map, use "Choose a folder…".');
  }
  if (empty.length > 0) note(`No map in ${named(empty, 5)}: no file there ends in .bsp.`);
  // Every file is asked for before any map is added, so the maps of a
  // drop start as one run, announced once, as a pick's do; a few hundred a
  // task, as asking for thousands at once held the page for over a second.
  const files = [];
  for (let at = 0; at < maps.length; at += FILES_A_TASK) {
    files.push(...await Promise.allSettled(maps.slice(at, at + FILES_A_TASK).map(([, file]) => file())));
  }
  for (const [index, [path]] of maps.entries()) {
    const file = files[index];
    if (file.status === 'fulfilled') addMap(path, file.value);
    else note(`The browser could not open ${path} (${file.reason?.name}): it was not run.`);
  }
});
