// One plain line under the tool's own text of a map that failed or was
// left alone, for a person without a terminal: what it means, and what to
// do. Keyed by the tool's message (its last line), the first that fits.
const LINES = [
  [/^Wrong bsp version, expected 29 found (-?\d+)$/m,
   (found) => `This file is not a BSP version 29 map (its header says version ${found}), so the tool left it alone `
              + 'and made no text. Nothing is wrong with it: it is a map of another kind, or not a map.'],
  [/^Entities lump, size: .*\n.*\nRead beyond end of file\.\n$/,
   () => 'The file ends before the lump its header points to: it may have been cut short, as by a download that '
         + 'stopped. Copy it again from where it came, and pick the copy.'],
  [/Read beyond end of file\.\n$/,
   () => 'The file is shorter than the header of a map: it is not a map, or it was cut short. Check that this is '
         + 'the file you meant to pick.'],
  [/\nI\/O error 1117\.\n$/,
   () => 'The browser could not read the file: it changed or went away after it was picked, or you may not read '
         + 'it. Pick it again from where it is now; if it fails again, check that you may read it.'],
  [/\nI\/O error 131\.\n$/,
   () => 'The header points to a place before the start of the file: it is not a map, or it is damaged.'],
  [/\nFile access denied\.\n$/,
   () => 'The text would have been written over the map itself, as its name ends in .txt: the tool never does '
         + 'that. Rename the map to end in .bsp and pick it again.'],
  [/\nOut of memory\.\n$/,
   () => 'The browser would not give the page memory enough for this lump. Close other tabs and pick it again, '
         + 'or use the command-line tool.'],
];

// The line for a run whose console text was |printed|, or a line that
// says where to look when the tool's message is none of the above.
export function plainLine(printed) {
  for (const [message, line] of LINES) {
    const found = printed.match(message);
    if (found) return line(...found.slice(1));
  }
  return 'The lines above are the tool\'s own report of what stopped it: the table of its messages in its README '
         + 'tells what each means.';
}
