// Every text the tool wrote so far, each under the name it has in the
// .zip, which is also the name the page shows it by and downloads it as.
export const written = [];  // [zip entry name, Blob] of every .txt so far
const taken = new Set();  // the entry names so far, as a system that ignores case sees them

// A name as it is extracted everywhere, on Windows and macOS as on Linux:
// no part of it climbs out of the folder it is extracted into, names a
// drive, holds a character Windows refuses in a name, or is a name
// Windows keeps for a device; nothing at a part's end that Windows would
// drop (dots, spaces). Each such character becomes "_". ("/" parts the
// folders the maps came in.)
const REFUSED = /[\\:*?"<>|\u0000-\u001f\u007f]/g;
const DEVICE = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])(\.|$)/i;

function safePart(part) {
  const safe = part.replace(REFUSED, '_').replace(/[. ]+$/, (end) => '_'.repeat(end.length));
  if (safe === '') return '_';
  return DEVICE.test(safe) ? '_' + safe : safe;
}

// As Windows and macOS compare names: case and the composition of accents
// ignored.
const sameAs = (name) => name.normalize('NFC').toLowerCase();

// A name for the zip that no other entry has: the map's relative path with
// .txt in place of its extension, made safe; a name that another already
// has, or has but for case, gets " (2)", " (3)"...
export function entryName(path) {
  const safe = path.split('/').map(safePart).join('/');
  let name = safe;
  for (let n = 2; taken.has(sameAs(name)); n++) {
    name = safe.replace(/(\.[^./]*)?$/, ` (${n})$1`);
  }
  taken.add(sameAs(name));
  return name;
}
