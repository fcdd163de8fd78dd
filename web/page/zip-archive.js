// A .zip of texts, made around them: each entry stored as it is, its Blob
// a part of the archive's Blob, so no byte of a text is copied or held a
// second time however large, and the archive is ready once each text has
// been read once for its checksum. ZIP64 where a size or an offset needs
// it. Names are UTF-8 and marked so; entries are marked as made on Unix,
// each a file readable by all, so that no extractor takes a "\" in a name
// for a folder or reads the name in another code page.

const CHUNK = 4 << 20;  // bytes of a text read at a time
const MAX32 = 0xffffffff;
const UNIX = 3;
const UTF8_NAME = 0x0800;
const FILE_MODE = 0o100644;
const DOS_DATE = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, 00:00: the same texts give the same archive

// CRC-32 (of zip, gzip, PNG), eight bytes a step.
const TABLE = new Uint32Array(8 * 256);
for (let n = 0; n < 256; n++) {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  TABLE[n] = c;
}
for (let n = 0; n < 256; n++) {
  for (let k = 1; k < 8; k++) TABLE[k * 256 + n] = (TABLE[(k - 1) * 256 + n] >>> 8) ^ TABLE[TABLE[(k - 1) * 256 + n] & 0xff];
}

function crc32(crc, bytes) {
  let c = ~crc;
  let i = 0;
  for (const end = bytes.length - 8; i <= end; i += 8) {
    const low = (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24)) ^ c;
    c = TABLE[7 * 256 + (low & 0xff)] ^ TABLE[6 * 256 + ((low >>> 8) & 0xff)]
      ^ TABLE[5 * 256 + ((low >>> 16) & 0xff)] ^ TABLE[4 * 256 + (low >>> 24)]
      ^ TABLE[3 * 256 + bytes[i + 4]] ^ TABLE[2 * 256 + bytes[i + 5]] ^ TABLE[256 + bytes[i + 6]] ^ TABLE[bytes[i + 7]];
  }
  for (; i < bytes.length; i++) c = TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// Little-endian fields, written in order.
class Fields {
  constructor(size) {
    this.bytes = new Uint8Array(size);
    this.view = new DataView(this.bytes.buffer);
    this.at = 0;
  }

  u16(value) {
    this.view.setUint16(this.at, value, true);
    this.at += 2;
    return this;
  }

  u32(value) {
    this.view.setUint32(this.at, value, true);
    this.at += 4;
    return this;
  }

  u64(value) {
    this.view.setBigUint64(this.at, BigInt(value), true);
    this.at += 8;
    return this;
  }

  put(bytes) {
    this.bytes.set(bytes, this.at);
    this.at += bytes.length;
    return this;
  }
}

// The checksum of |blob|, read a chunk at a time; |read|(bytes) after each.
async function checksum(blob, read) {
  let crc = 0;
  for (let from = 0; from < blob.size; from += CHUNK) {
    const bytes = new Uint8Array(await blob.slice(from, Math.min(blob.size, from + CHUNK)).arrayBuffer());
    crc = crc32(crc, bytes);
    read(bytes.length);
  }
  return crc;
}

function localHeader({ name, size, crc }) {
  const wide = size >= MAX32;
  const extra = wide ? 20 : 0;
  const fields = new Fields(30 + name.length + extra)
    .u32(0x04034b50).u16(wide ? 45 : 20).u16(UTF8_NAME).u16(0).u16(0).u16(DOS_DATE).u32(crc)
    .u32(wide ? MAX32 : size).u32(wide ? MAX32 : size).u16(name.length).u16(extra).put(name);
  if (wide) fields.u16(0x0001).u16(16).u64(size).u64(size);
  return fields.bytes;
}

function centralHeader({ name, size, crc, offset }) {
  const wideSize = size >= MAX32;
  const wideOffset = offset >= MAX32;
  const extraData = (wideSize ? 16 : 0) + (wideOffset ? 8 : 0);
  const extra = extraData > 0 ? 4 + extraData : 0;
  const version = extra > 0 ? 45 : 20;
  const fields = new Fields(46 + name.length + extra)
    .u32(0x02014b50).u16((UNIX << 8) | version).u16(version).u16(UTF8_NAME).u16(0).u16(0).u16(DOS_DATE).u32(crc)
    .u32(wideSize ? MAX32 : size).u32(wideSize ? MAX32 : size).u16(name.length).u16(extra).u16(0)
    .u16(0).u16(0).u32(FILE_MODE * 0x10000).u32(wideOffset ? MAX32 : offset).put(name);
  if (extra > 0) {
    fields.u16(0x0001).u16(extraData);
    if (wideSize) fields.u64(size).u64(size);
    if (wideOffset) fields.u64(offset);
  }
  return fields.bytes;
}

// The end of the archive: ZIP64's record and locator first where the count
// of entries, the central directory's size or its offset needs them.
function end(count, directorySize, directoryAt) {
  const wide = count >= 0xffff || directorySize >= MAX32 || directoryAt >= MAX32;
  const parts = [];
  if (wide) {
    const recordAt = directoryAt + directorySize;
    parts.push(new Fields(56).u32(0x06064b50).u64(44).u16((UNIX << 8) | 45).u16(45).u32(0).u32(0)
      .u64(count).u64(count).u64(directorySize).u64(directoryAt).bytes);
    parts.push(new Fields(20).u32(0x07064b50).u32(0).u64(recordAt).u32(1).bytes);
  }
  parts.push(new Fields(22).u32(0x06054b50).u16(0).u16(0).u16(wide ? 0xffff : count).u16(wide ? 0xffff : count)
    .u32(wide ? MAX32 : directorySize).u32(wide ? MAX32 : directoryAt).u16(0).bytes);
  return parts;
}

// The .zip of |texts| ([name, Blob]): { blob, left: [[name, why]] }, a text
// that cannot be read left out, with the error's name. |progress|(bytes
// read, bytes in all) as the texts are read.
export async function zipOf(texts, progress = () => {}) {
  const total = texts.reduce((sum, [, blob]) => sum + blob.size, 0);
  let read = 0;
  const parts = [];
  const directory = [];
  const left = [];
  let offset = 0;
  const encoder = new TextEncoder();
  for (const [name, blob] of texts) {
    let crc;
    const before = read;
    try {
      crc = await checksum(blob, (bytes) => progress((read += bytes), total));
    } catch (error) {
      left.push([name, error?.name ?? String(error)]);
      read = before + blob.size;
      continue;
    }
    const entry = { name: encoder.encode(name), size: blob.size, crc, offset };
    const header = localHeader(entry);
    parts.push(header, blob);
    directory.push(centralHeader(entry));
    offset += header.length + blob.size;
  }
  const directorySize = directory.reduce((sum, header) => sum + header.length, 0);
  parts.push(...directory, ...end(directory.length, directorySize, offset));
  return { blob: new Blob(parts, { type: 'application/zip' }), count: directory.length, left };
}
