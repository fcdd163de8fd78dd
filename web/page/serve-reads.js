// Where the page serves a worker's reads of a map: a worker that cannot
// read the map (WebKit refuses a worker every read of a Blob on a page
// opened from a file) asks for each slice the tool reads, and a run that
// meets one it lacks starts again once it is there.

// Bytes the page reads at a time for a worker that cannot (in WebKit, 8%
// less time for a 64 MiB lump than 8 MiB at a time).
const PAGE_STEP = 32 << 20;

// The tool's first read is the same for every map (the bytes at its start:
// its header, as long as the first map that asks says), so the page reads
// that read of each map ahead (cut at the map's end), and the lump it names
// (below), and hands them over with the map: two runs and two waits fewer
// for each.
const HEADER = 124;
let firstRead = { start: 0, end: HEADER };

export function firstReadAsked({ start, wanted }) {
  firstRead = { start, end: wanted };
}

export function readAhead(file) {
  const { start } = firstRead;
  const end = Math.min(firstRead.end, file.size);
  if (end <= start) return null;
  return file.slice(start, end).arrayBuffer().then(async (bytes) => {
    const slices = [{ start, end, bytes }];
    const lump = start === 0 ? lumpNamed(bytes, file.size) : null;
    if (lump) {
      try {
        slices.push({ ...lump, bytes: await file.slice(lump.start, lump.end).arrayBuffer() });
      } catch {
        // asked for again as the run meets it, and its error reported then
      }
    }
    return [{ slices }, slices.map((slice) => slice.bytes)];
  }, (error) => [{ slices: [{ start, end, error: error.name }] }, []]);
}

// The tool's second read, where its first was the header of a map of
// version 29: the entities lump the header names, cut at the map's end (and
// at the header's, where the two meet). Read ahead with the header where it
// is short, as nearly every map's is: the run then needs neither a second
// start nor a wait on the page. A longer one is asked for as the run meets
// it, and read in steps with its progress shown.
const SHORT_LUMP = 1 << 20;
function lumpNamed(header, size) {
  if (header.byteLength < HEADER) return null;
  const fields = new DataView(header);
  const [version, offset, length] = [0, 4, 8].map((at) => fields.getInt32(at, true));
  if (version !== 29 || offset < 0 || length <= 0 || length > SHORT_LUMP) return null;
  const start = Math.max(offset, HEADER);
  const end = Math.min(offset + length, size);
  return start < end ? { start, end } : null;
}

// Bytes |start| to |end| of |file|, read by the page for a worker that
// cannot read it itself, and sent in slices; |moved| is told of each step
// read, the worker's sign of life while it waits.
export async function sendSlices(file, { start, end }, send, progress, moved) {
  const slices = [];
  const transfer = [];
  for (let from = start; from < end; from += PAGE_STEP) {
    const stop = Math.min(end, from + PAGE_STEP);
    try {
      const bytes = await file.slice(from, stop).arrayBuffer();
      slices.push({ start: from, end: stop, bytes });
      transfer.push(bytes);
    } catch (error) {
      slices.push({ start: from, end, error: error.name });
      break;
    }
    moved();
    if (end - start > PAGE_STEP) progress({ kind: 'progress', phase: 'read', done: stop - start, total: end - start });
  }
  send({ kind: 'slices', slices }, transfer);
}
