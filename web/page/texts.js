// Every text the tool wrote so far, each under its name in the .zip.
export const written = [];  // [zip entry name, Blob] of every .txt so far

// A name for the zip that no other entry has: the map's relative path with
// .txt in place of its extension; a second pick of the same name without a
// folder gets " (2)".
export function entryName(path) {
  let name = path;
  for (let n = 2; written.some(([taken]) => taken === name); n++) {
    name = path.replace(/(\.[^./]*)?$/, ` (${n})$1`);
  }
  return name;
}
