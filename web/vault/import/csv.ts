// CSV reading shared by every CSV-based import. Exporters disagree on line endings and quoting,
// so the reader accepts "\n", "\r\n" and lone "\r", and quoted stretches anywhere in a field.

export interface CsvTable {
  /** Header row, each header trimmed. Empty when the input is empty. */
  headers: string[];
  /** One map per non-blank record: header → value, in column order. */
  rows: Map<string, string>[];
}

const COMMA = 44;
const QUOTE = 34;
const LF = 10;
const CR = 13;

const SPECIAL = /[,"\r\n]/g;

/**
 * Splits CSV text into records of raw fields, handing each to `onRecord` as soon as it is
 * complete so that a large file is never held twice over.
 */
export function scanCsvRecords(input: string, onRecord: (fields: string[]) => void): void {
  const text = input.charCodeAt(0) === 0xfeff ? input.slice(1) : input;
  const n = text.length;
  if (n === 0) return;
  let record: string[] = [];
  let field = '';
  // Start of the current record, to tell a final record without a line break from nothing.
  let recordStart = 0;
  let i = 0;
  const special = new RegExp(SPECIAL);
  while (i < n) {
    // Jump over ordinary text straight to the next character that means something.
    special.lastIndex = i;
    const m = special.exec(text);
    const at = m ? m.index : n;
    if (at > i) field += text.slice(i, at);
    if (at >= n) break;
    const c = text.charCodeAt(at);
    if (c === QUOTE) {
      i = at + 1;
      // Quoted stretch: commas and line breaks are literal, "" is one quote.
      for (;;) {
        const q = text.indexOf('"', i);
        if (q < 0) {
          field += text.slice(i);
          i = n;
          break;
        }
        field += text.slice(i, q);
        if (text.charCodeAt(q + 1) === QUOTE) {
          field += '"';
          i = q + 2;
        } else {
          i = q + 1;
          break;
        }
      }
    } else if (c === COMMA) {
      record.push(field);
      field = '';
      i = at + 1;
    } else {
      record.push(field);
      onRecord(record);
      record = [];
      field = '';
      i = at + (c === CR && text.charCodeAt(at + 1) === LF ? 2 : 1);
      recordStart = i;
    }
  }
  // A final record without a line break counts; the empty remainder after a final break does not.
  if (recordStart < n) {
    record.push(field);
    onRecord(record);
  }
}

/** Splits CSV text into records of raw fields. */
export function splitCsvRecords(text: string): string[][] {
  const records: string[][] = [];
  scanCsvRecords(text, (r) => records.push(r));
  return records;
}

function isBlankRecord(fields: string[]): boolean {
  for (const f of fields) if (f.trim() !== '') return false;
  return true;
}

/** Column names of records of one width, in column order, and where each one's value sits. */
interface CsvLayout {
  names: string[];
  /** For a repeated header, the later column's position wins. */
  indexOf: Map<string, number>;
}

/** One record read against the header row. */
export class CsvRow {
  constructor(
    private readonly layout: CsvLayout,
    private readonly fields: string[],
  ) {}

  /** The record's value for a header, the empty text when the record is short, else undefined. */
  get(name: string): string | undefined {
    const i = this.layout.indexOf.get(name);
    return i === undefined ? undefined : (this.fields[i] ?? '');
  }

  /** Distinct column names in column order (a repeated header at its first position). */
  get columns(): readonly string[] {
    return this.layout.names;
  }

  toMap(): Map<string, string> {
    return new Map(this.layout.names.map((n) => [n, this.get(n) ?? '']));
  }
}

function layoutFor(headers: string[], width: number): CsvLayout {
  const names: string[] = [];
  const indexOf = new Map<string, number>();
  for (let p = 0; p < width; p++) {
    const name = p < headers.length ? headers[p] : `column_${p + 1}`;
    if (!indexOf.has(name)) names.push(name);
    indexOf.set(name, p);
  }
  return { names, indexOf };
}

/**
 * Reads CSV text with a header row, calling `onRow` for every record that is not all blank.
 * Returns the header row, each header trimmed (empty for empty input).
 */
export function eachCsvRow(text: string, onRow: (row: CsvRow) => void): string[] {
  let headers: string[] | null = null;
  const layouts = new Map<number, CsvLayout>();
  scanCsvRecords(text, (fields) => {
    if (headers === null) {
      headers = fields.map((h) => h.trim());
      return;
    }
    if (isBlankRecord(fields)) return;
    const width = Math.max(headers.length, fields.length);
    let layout = layouts.get(width);
    if (!layout) {
      layout = layoutFor(headers, width);
      layouts.set(width, layout);
    }
    onRow(new CsvRow(layout, fields));
  });
  return headers ?? [];
}

/** Reads CSV text with a header row into one header → value map per record. */
export function readCsv(text: string): CsvTable {
  const rows: Map<string, string>[] = [];
  const headers = eachCsvRow(text, (row) => rows.push(row.toMap()));
  return { headers, rows };
}
