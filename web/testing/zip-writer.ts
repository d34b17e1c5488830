// Writes small ZIP archives for the import tests, with control over what real exporters vary:
// stored or deflated entries, ZIP64 records, and compression methods we do not read.
import { deflateSync } from 'fflate';

export interface TestZipEntry {
  name: string;
  data: string | Uint8Array;
  /** 0 stored, 8 deflated (default); anything else is written as stored bytes under that number. */
  method?: number;
}

export interface TestZipOptions {
  /** Write ZIP64 sizes, offsets and end records even though the archive is small. */
  zip64?: boolean;
  comment?: string;
}

function crc32(data: Uint8Array): number {
  let crc = 0xffffffff;
  for (const byte of data) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

class Out {
  private readonly chunks: number[] = [];
  get length() {
    return this.chunks.length;
  }
  u16(v: number) {
    this.chunks.push(v & 0xff, (v >>> 8) & 0xff);
  }
  u32(v: number) {
    this.u16(v & 0xffff);
    this.u16(Math.floor(v / 0x10000) & 0xffff);
  }
  u64(v: number) {
    this.u32(v % 0x100000000);
    this.u32(Math.floor(v / 0x100000000));
  }
  bytes(b: Uint8Array) {
    for (const x of b) this.chunks.push(x);
  }
  toBytes() {
    return Uint8Array.from(this.chunks);
  }
}

export function buildZip(entries: TestZipEntry[], opts: TestZipOptions = {}): Uint8Array {
  const enc = new TextEncoder();
  const out = new Out();
  const central = new Out();
  const z64 = opts.zip64 === true;
  const SAT = 0xffffffff;
  for (const entry of entries) {
    const raw = typeof entry.data === 'string' ? enc.encode(entry.data) : entry.data;
    const method = entry.method ?? 8;
    const body = method === 8 ? deflateSync(raw) : raw;
    const name = enc.encode(entry.name);
    const crc = crc32(raw);
    const offset = out.length;

    const localExtra = new Out();
    if (z64) {
      localExtra.u16(0x0001);
      localExtra.u16(16);
      localExtra.u64(raw.length);
      localExtra.u64(body.length);
    }
    out.u32(0x04034b50);
    out.u16(z64 ? 45 : 20);
    out.u16(0x0800);
    out.u16(method);
    out.u16(0);
    out.u16(0x21);
    out.u32(crc);
    out.u32(z64 ? SAT : body.length);
    out.u32(z64 ? SAT : raw.length);
    out.u16(name.length);
    out.u16(localExtra.length);
    out.bytes(name);
    out.bytes(localExtra.toBytes());
    out.bytes(body);

    const centralExtra = new Out();
    if (z64) {
      centralExtra.u16(0x0001);
      centralExtra.u16(24);
      centralExtra.u64(raw.length);
      centralExtra.u64(body.length);
      centralExtra.u64(offset);
    }
    central.u32(0x02014b50);
    central.u16(45);
    central.u16(z64 ? 45 : 20);
    central.u16(0x0800);
    central.u16(method);
    central.u16(0);
    central.u16(0x21);
    central.u32(crc);
    central.u32(z64 ? SAT : body.length);
    central.u32(z64 ? SAT : raw.length);
    central.u16(name.length);
    central.u16(centralExtra.length);
    central.u16(0);
    central.u16(0);
    central.u16(0);
    central.u32(0);
    central.u32(z64 ? SAT : offset);
    central.bytes(name);
    central.bytes(centralExtra.toBytes());
  }
  const cdOffset = out.length;
  const cd = central.toBytes();
  out.bytes(cd);
  if (z64) {
    const zip64Offset = out.length;
    out.u32(0x06064b50);
    out.u64(44);
    out.u16(45);
    out.u16(45);
    out.u32(0);
    out.u32(0);
    out.u64(entries.length);
    out.u64(entries.length);
    out.u64(cd.length);
    out.u64(cdOffset);
    out.u32(0x07064b50);
    out.u32(0);
    out.u64(zip64Offset);
    out.u32(1);
  }
  const comment = enc.encode(opts.comment ?? '');
  out.u32(0x06054b50);
  out.u16(0);
  out.u16(0);
  out.u16(z64 ? 0xffff : entries.length);
  out.u16(z64 ? 0xffff : entries.length);
  out.u32(z64 ? SAT : cd.length);
  out.u32(z64 ? SAT : cdOffset);
  out.u16(comment.length);
  out.bytes(comment);
  return out.toBytes();
}
