// Where the page serves a worker's reads of a map: a worker that cannot
// read the map (WebKit refuses a worker every read of a Blob on a page
// opened from a file) asks for each slice the tool reads, and a run that
// meets one it lacks starts again once it is there.

// Bytes the page reads at a time for a worker that cannot (in WebKit, 8%
// less time for a 64 MiB lump than 8 MiB at a time).
const PAGE_STEP = 32 << 20;

// The tool's first read is the same for every map (the bytes at its start),
// so once a map has asked for it, the page reads that read of each map
// ahead (cut at the map's end) and hands it over with the map: a run and a
// wait fewer for each.
let firstRead = null;

export function firstReadAsked({ start, wanted }) {
  firstRead = { start, end: wanted };
}

export function readAhead(file) {
  if (!firstRead) return null;
  const end = Math.min(firstRead.end, file.size);
  if (end <= firstRead.start) return null;
  return file.slice(firstRead.start, end).arrayBuffer().then(
    (bytes) => [{ slices: [{ start: firstRead.start, end, bytes }] }, [bytes]],
    (error) => [{ slices: [{ start: firstRead.start, end, error: error.name }] }, []]);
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
