// The sizes the worker reads and writes by.

// A read or write of at least LONG bytes says how far it has got after
// each step. A read read at once, or a write, moves STEP bytes at a time: a
// write makes a Blob of each step. (Chromium makes one Blob of 64 MiB in
// about half the time of four of 16 MiB, but holds 0.4 lumps more at its
// peak for a 256 MiB lump, and WebKit takes longer for it.)
export const LONG = 1 << 20;
export const STEP = 16 << 20;

export const STREAM_STEP = 1 << 20;  // bytes of the map held outside the module at a time while it streams

// A map larger than this runs only when the page says it runs alone: the
// memory of a run is as large as the lump it copies. The worker hands such
// a map back, and the page runs it once nothing else is at work (the page
// never asks a picked file's size itself: in Chromium each ask waits on
// the browser process).
export const LARGE = 32 << 20;
