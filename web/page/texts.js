// Every text the tool wrote so far, each under the name it has in the
// .zip, which is also the name the page shows it by and downloads it as.
export const written = [];  // [zip entry name, Blob] of every .txt so far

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

// As Windows and macOS compare names: each letter by its capital where it
// has one of its own (σ and ς alike, s and ſ; not ß and ss), and the
// composition of accents ignored.
const sameAs = (name) => [...name.normalize('NFC')]
  .map((letter) => {
    const capital = letter.toUpperCase();
    return capital.length === letter.length ? capital : letter;
  })
  .join('');

const files = new Set();  // the entries' names so far, as sameAs sees them
const folders = new Set();  // the folders holding them
const renamed = new Map();  // a folder renamed as a text had its name: its new path

// |name| (a file's or a folder's last part) with " (n)" before its
// extension, if it has one after a first letter.
function numbered(name, n) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`;
}

// A name for the zip that no other entry has: the map's relative path with
// .txt in place of its extension, made safe; a name that another already
// has, or has but for case, gets " (2)", " (3)"..., as does a folder named
// as a text already is (b.txt/m.txt beside b.txt), since no extractor can
// make both.
export function entryName(path) {
  const parts = path.split('/').map(safePart);
  const last = parts.pop();
  let folder = '';
  for (const part of parts) {
    const given = folder + part;
    let name = renamed.get(sameAs(given)) ?? given;
    for (let n = 2; files.has(sameAs(name)); n++) name = folder + numbered(part, n);
    if (name !== given) renamed.set(sameAs(given), name);
    folders.add(sameAs(name));
    folder = name + '/';
  }
  let name = folder + last;
  for (let n = 2; files.has(sameAs(name)) || folders.has(sameAs(name)); n++) name = folder + numbered(last, n);
  files.add(sameAs(name));
  return name;
}
