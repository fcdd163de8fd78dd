// The browser could not read the map: the file changed or went away after
// it was picked, or the browser refused. Each engine says it its own way
// (Chromium and WebKit with a DOMException, Firefox with an exception of
// its own, such as NS_ERROR_FILE_NOT_FOUND): every such read is the tool's
// I/O error, as on a disk that fails a read.
export class Unreadable extends Error {
  constructor(cause) {
    super(`the browser could not read the map (${cause?.name ?? cause})`);
  }
}
