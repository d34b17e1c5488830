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

/** Splits CSV text into records of raw fields. */
export function splitCsvRecords(input: string): string[][] {
  const text = input.charCodeAt(0) === 0xfeff ? input.slice(1) : input;
  const records: string[][] = [];
  const n = text.length;
  if (n === 0) return records;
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
    if (at >= n) {
      i = n;
      break;
    }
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
      records.push(record);
      record = [];
      field = '';
      i = at + (c === CR && text.charCodeAt(at + 1) === LF ? 2 : 1);
      recordStart = i;
    }
  }
  // A final record without a line break counts; the empty remainder after a final break does not.
  if (recordStart < n) {
    record.push(field);
    records.push(record);
  }
  return records;
}

function isBlankRecord(fields: string[]): boolean {
  for (const f of fields) if (f.trim() !== '') return false;
  return true;
}

/** Reads CSV text with a header row into one header → value map per record. */
export function readCsv(text: string): CsvTable {
  const records = splitCsvRecords(text);
  if (records.length === 0) return { headers: [], rows: [] };
  const headers = records[0].map((h) => h.trim());
  const rows: Map<string, string>[] = [];
  for (let r = 1; r < records.length; r++) {
    const fields = records[r];
    if (isBlankRecord(fields)) continue;
    const row = new Map<string, string>();
    const width = Math.max(headers.length, fields.length);
    for (let p = 0; p < width; p++) {
      const header = p < headers.length ? headers[p] : `column_${p + 1}`;
      // Map.set keeps the first position of a repeated header but takes the later value.
      row.set(header, p < fields.length ? fields[p] : '');
    }
    rows.push(row);
  }
  return { headers, rows };
}
