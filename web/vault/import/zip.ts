// Just enough of a ZIP reader to take one named entry out of an export archive: the central
// directory (ZIP64 included) is the authority on names, sizes and offsets; entries may be
// stored or deflated, and inflation is left to fflate.
import { inflateSync } from 'fflate';

export const INVALID_ZIP = 'invalid zip data';

const EOCD_SIG = 0x06054b50;
const ZIP64_LOCATOR_SIG = 0x07064b50;
const ZIP64_EOCD_SIG = 0x06064b50;
const CENTRAL_SIG = 0x02014b50;
const LOCAL_SIG = 0x04034b50;
const MAX_COMMENT = 0xffff;
// Larger entries could not become one string for JSON parsing anyway.
const MAX_ENTRY_SIZE = 512 * 1024 * 1024;

export interface ZipEntry {
  name: string;
  method: number;
  flags: number;
  crc: number;
  compressedSize: number;
  uncompressedSize: number;
  localOffset: number;
}

function fail(): never {
  throw new Error(INVALID_ZIP);
}

class Reader {
  private readonly view: DataView;
  constructor(readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  private check(at: number, size: number) {
    if (at < 0 || at + size > this.bytes.length) fail();
  }
  u16(at: number) {
    this.check(at, 2);
    return this.view.getUint16(at, true);
  }
  u32(at: number) {
    this.check(at, 4);
    return this.view.getUint32(at, true);
  }
  u64(at: number) {
    this.check(at, 8);
    const value = this.view.getBigUint64(at, true);
    if (value > BigInt(Number.MAX_SAFE_INTEGER)) fail();
    return Number(value);
  }
  slice(at: number, size: number) {
    this.check(at, size);
    return this.bytes.subarray(at, at + size);
  }
}

function findEndOfCentralDirectory(r: Reader): number {
  const len = r.bytes.length;
  const lowest = Math.max(0, len - 22 - MAX_COMMENT);
  for (let at = len - 22; at >= lowest; at--) {
    if (r.bytes[at] === 0x50 && r.u32(at) === EOCD_SIG) return at;
  }
  return fail();
}

const utf8 = new TextDecoder('utf-8');

/** Lists the entries of the archive's central directory. */
export function listZipEntries(bytes: Uint8Array): ZipEntry[] {
  const r = new Reader(bytes);
  const eocd = findEndOfCentralDirectory(r);
  let count = r.u16(eocd + 10);
  let cdOffset = r.u32(eocd + 16);
  if (count === 0xffff || cdOffset === 0xffffffff || r.u32(eocd + 12) === 0xffffffff) {
    const locator = eocd - 20;
    if (locator >= 0 && r.u32(locator) === ZIP64_LOCATOR_SIG) {
      const zip64 = r.u64(locator + 8);
      if (r.u32(zip64) !== ZIP64_EOCD_SIG) fail();
      count = r.u64(zip64 + 32);
      cdOffset = r.u64(zip64 + 48);
    }
  }
  const entries: ZipEntry[] = [];
  let at = cdOffset;
  for (let i = 0; i < count; i++) {
    if (r.u32(at) !== CENTRAL_SIG) fail();
    const flags = r.u16(at + 8);
    const method = r.u16(at + 10);
    const crc = r.u32(at + 16);
    let compressedSize = r.u32(at + 20);
    let uncompressedSize = r.u32(at + 24);
    const nameLen = r.u16(at + 28);
    const extraLen = r.u16(at + 30);
    const commentLen = r.u16(at + 32);
    let localOffset = r.u32(at + 42);
    const name = utf8.decode(r.slice(at + 46, nameLen));
    // ZIP64 extended information: only the members saturated in the fixed record are present,
    // in this order.
    let extra = at + 46 + nameLen;
    const extraEnd = extra + extraLen;
    while (extra + 4 <= extraEnd) {
      const id = r.u16(extra);
      const size = r.u16(extra + 2);
      if (extra + 4 + size > extraEnd) fail();
      if (id === 0x0001) {
        let p = extra + 4;
        const next = () => {
          if (p + 8 > extra + 4 + size) fail();
          const v = r.u64(p);
          p += 8;
          return v;
        };
        if (uncompressedSize === 0xffffffff) uncompressedSize = next();
        if (compressedSize === 0xffffffff) compressedSize = next();
        if (localOffset === 0xffffffff) localOffset = next();
      }
      extra += 4 + size;
    }
    entries.push({ name, method, flags, crc, compressedSize, uncompressedSize, localOffset });
    at = extraEnd + commentLen;
  }
  return entries;
}

// CRC-32 by slicing four bytes at a time: export.data is megabytes of JSON, so the classic
// byte-wise loop would be a noticeable part of reading an archive.
let crcTables: Uint32Array[] | undefined;

function crcTablesOnce(): Uint32Array[] {
  if (crcTables) return crcTables;
  const t0 = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t0[n] = c >>> 0;
  }
  const tables = [t0, new Uint32Array(256), new Uint32Array(256), new Uint32Array(256)];
  for (let n = 0; n < 256; n++) {
    let c = t0[n];
    for (let k = 1; k < 4; k++) {
      c = t0[c & 0xff] ^ (c >>> 8);
      tables[k][n] = c >>> 0;
    }
  }
  crcTables = tables;
  return tables;
}

export function crc32(data: Uint8Array): number {
  const [t0, t1, t2, t3] = crcTablesOnce();
  let crc = 0xffffffff;
  let i = 0;
  const end4 = data.length - (data.length % 4);
  for (; i < end4; i += 4) {
    crc ^= data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (data[i + 3] << 24);
    crc = t3[crc & 0xff] ^ t2[(crc >>> 8) & 0xff] ^ t1[(crc >>> 16) & 0xff] ^ t0[crc >>> 24];
  }
  for (; i < data.length; i++) crc = t0[(crc ^ data[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/** Reads one entry's content, checked against its recorded size and checksum. */
export function readZipEntry(bytes: Uint8Array, entry: ZipEntry): Uint8Array {
  const r = new Reader(bytes);
  if (r.u32(entry.localOffset) !== LOCAL_SIG) fail();
  const nameLen = r.u16(entry.localOffset + 26);
  const extraLen = r.u16(entry.localOffset + 28);
  const data = r.slice(entry.localOffset + 30 + nameLen + extraLen, entry.compressedSize);
  if (entry.method !== 0 && entry.method !== 8) {
    throw new Error(`unknown compression type ${entry.method}`);
  }
  // Encrypted entries cannot be read without a password the export never has.
  if (entry.flags & 1) fail();
  if (entry.uncompressedSize > MAX_ENTRY_SIZE) fail();
  let content: Uint8Array;
  if (entry.method === 0) {
    content = data;
  } else {
    try {
      // One spare byte shows whether the stream holds more than the directory says.
      content = inflateSync(data, { out: new Uint8Array(entry.uncompressedSize + 1) });
    } catch {
      return fail();
    }
  }
  if (content.length !== entry.uncompressedSize || crc32(content) !== entry.crc) fail();
  return content;
}

/** The content of the first of `names` present in the archive, or null when none is. */
export function readZipFile(bytes: Uint8Array, names: string[]): Uint8Array | null {
  const entries = listZipEntries(bytes);
  for (const name of names) {
    const entry = entries.find((e) => e.name === name);
    if (entry) return readZipEntry(bytes, entry);
  }
  return null;
}
