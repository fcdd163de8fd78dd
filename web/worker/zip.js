// The .zip of the texts the page hands over.
import { zipSync } from 'fflate';

export function zip({ id, entries }) {
  // A fixed time for every entry: the same maps give the same archive.
  const tree = {};
  for (const [name, bytes] of entries) tree[name] = [new Uint8Array(bytes), { mtime: new Date(1980, 0, 1) }];
  const archive = zipSync(tree, { level: 6 });
  postMessage({ kind: 'zip', id, archive }, [archive.buffer]);
}
