// The run's folder, preopened as ".": the map, at its relative path, and
// the files the tool writes beside it.
import { Directory, OpenFile, PreopenDirectory, wasi } from '@bjorn3/browser_wasi_shim';
import { TextFile } from './text-file.js';

// A file the tool creates in the folder, which the shim would make an
// in-memory File, is a TextFile instead.
export class MapFolder extends PreopenDirectory {
  path_open(dirflags, path, oflags, fsRightsBase, fsRightsInheriting, fdFlags) {
    const opened = super.path_open(dirflags, path, oflags, fsRightsBase, fsRightsInheriting, fdFlags);
    if (opened.ret !== wasi.ERRNO_SUCCESS || !(opened.fd_obj instanceof OpenFile)) return opened;
    const text = new TextFile();
    replaceEntry(this.dir, opened.fd_obj.file, text);
    return text.path_open(0, fsRightsBase, fdFlags);
  }
}

function replaceEntry(folder, old, entry) {
  for (const [name, child] of folder.contents) {
    if (child === old) {
      folder.contents.set(name, entry);
      return true;
    }
    if (child instanceof Directory && replaceEntry(child, old, entry)) return true;
  }
  return false;
}

// The path the tool is given for a map the browser named |path|: its
// folders as named, except a part that is empty, '.' or '..' (a name such
// as ..\..\evil.bsp, which Chromium's folder pick turns into ../../), which
// would lead the tool out of the map's folder; such a part becomes '_'.
export function toolPath(path) {
  return path.split('/').map((part) => (part === '' || part === '.' || part === '..' ? '_' : part)).join('/');
}

// The folders down to |path| (a/b/m.bsp), the last holding |map|.
export function foldersTo(path, map) {
  const parts = path.split('/');
  let contents = new Map([[parts.pop(), map]]);
  while (parts.length > 0) contents = new Map([[parts.pop(), new Directory(contents)]]);
  return contents;
}

// Every file the tool wrote under |folder|, as [relative path, Blob].
export function textsIn(folder, prefix = '') {
  const found = [];
  for (const [name, entry] of folder.contents) {
    if (entry instanceof TextFile) found.push([prefix + name, entry.text()]);
    else if (entry instanceof Directory) found.push(...textsIn(entry, prefix + name + '/'));
  }
  return found;
}
