// Client-side search and duplicate detection over decrypted item records.
import { deriveOverview, findTemplate, type FieldDef, type ItemPlaintext } from './catalog';

interface SearchEntry {
  weight: number;
  digitsOnly: boolean;
  /** lower-cased text (plain entries) */
  lower: string;
  /** lower-cased text with white space removed, for the digits fallback (made when first needed) */
  compact?: string;
  /** the text's digits only (digits-only entries) */
  digits: string;
}

interface ItemEntries {
  entries: SearchEntry[];
  /** every plain entry's lower-cased text, NUL-separated: one indexOf rejects most items */
  all: string;
  /** every plain entry's compact text, for the digits fallback (made when first needed) */
  allCompact: string | null;
  /** every digits-only entry's digits */
  allDigits: string;
}

// Entries depend only on the record; records are replaced, never mutated, when an item
// changes, so caching by identity keeps repeated keystrokes cheap on large vaults.
const entryCache = new WeakMap<object, ItemEntries>();

function entry(text: string, weight: number, digitsOnly = false): SearchEntry {
  if (digitsOnly) return { weight, digitsOnly, lower: '', digits: text.replace(/\D/g, '') };
  return { weight, digitsOnly, lower: text.toLowerCase(), digits: '' };
}

// Plain web addresses (http(s) or no scheme, a name of letters, digits, hyphens and dots, then a
// path or nothing) are read directly: the URL parser would only lower-case their host, and
// parsing one URL per item is the largest cost of a first search or a duplicate check.
const PLAIN_ADDRESS = /^(https?:\/\/)?([a-z0-9-]+(?:\.[a-z0-9-]+)*)(?:[/?#]|$)/i;
// A numeric last label makes the parser read an IPv4 address; "xn--" labels are punycode.
const PARSER_LABEL = /^(?:\d+|0x[0-9a-f]*)$/i;

function plainHost(text: string): string | null {
  const m = PLAIN_ADDRESS.exec(text);
  if (!m || (m[1] === undefined && text.includes('://'))) return null;
  const host = m[2];
  if (PARSER_LABEL.test(host.slice(host.lastIndexOf('.') + 1)) || /(?:^|\.)xn--/i.test(host)) {
    return null;
  }
  return host.toLowerCase();
}

function searchHost(url: string): string | null {
  const plain = plainHost(url);
  if (plain !== null) return plain.startsWith('www.') ? plain.slice(4) : plain;
  try {
    const u = new URL(url.includes('://') ? url : `https://${url}`);
    const host = u.hostname;
    if (!host) return null;
    return host.startsWith('www.') ? host.slice(4) : host;
  } catch {
    return null;
  }
}

const fieldMaps = new Map<string, Map<string, FieldDef>>();

function fieldsByKey(templateId: string): Map<string, FieldDef> | undefined {
  let m = fieldMaps.get(templateId);
  if (!m) {
    const t = findTemplate(templateId);
    if (!t) return undefined;
    m = new Map(t.fields.map((f) => [f.key, f]));
    fieldMaps.set(templateId, m);
  }
  return m;
}

function entriesOf(plain: ItemPlaintext): ItemEntries {
  const cached = entryCache.get(plain);
  if (cached) return cached;
  const out: SearchEntry[] = [];
  const push = (text: unknown, weight: number, digitsOnly = false) => {
    if (typeof text === 'string' && text !== '') out.push(entry(text, weight, digitsOnly));
  };
  const ov = deriveOverview(plain);
  push(ov.title, 100);
  for (const tag of plain.tags ?? []) push(tag, 80);
  push(ov.subtitle, 70);
  push(ov.url, 70);
  if (ov.url) {
    const host = searchHost(ov.url);
    if (host) push(host, 70);
  }
  const defs = fieldsByKey(plain.templateId);
  for (const s of plain.sections ?? []) {
    for (const f of s.fields ?? []) {
      const def = defs?.get(f.key);
      const kind = def?.kind;
      if (kind === 'passkey' || kind === 'totp') continue;
      if (kind === 'concealed') {
        if (def?.identifier) push(f.value, 60, true);
        continue;
      }
      push(f.value, f.key === 'username' || f.key === 'email' ? 70 : 40);
    }
  }
  for (const c of plain.customFields ?? []) {
    if (c.kind === 'passkey' || c.kind === 'concealed' || c.kind === 'totp') continue;
    push(c.label, 40);
    push(c.value, 40);
  }
  const plainEntries = out.filter((e) => !e.digitsOnly);
  const built: ItemEntries = {
    entries: out,
    all: plainEntries.map((e) => e.lower).join('\0'),
    allCompact: null,
    allDigits: out
      .filter((e) => e.digitsOnly)
      .map((e) => e.digits)
      .join('\0'),
  };
  entryCache.set(plain, built);
  return built;
}

/**
 * Builds a record's search entries ahead of its first search (they are kept for as long as the
 * record is), so that a screen can do it in idle time rather than on a keystroke.
 */
export function prepareSearch(plain: ItemPlaintext): void {
  entriesOf(plain);
}

const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

/** Whether the character before `pos` is a letter or a digit (in the Unicode sense). */
function letterOrDigitBefore(text: string, pos: number): boolean {
  const c = text.charCodeAt(pos - 1);
  // ASCII, which most texts are throughout, without building a string for the pattern.
  if (c < 0x80)
    return (c >= 0x30 && c <= 0x39) || (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a);
  // The character before may be the low half of a surrogate pair; test the whole code point.
  const start = c >= 0xdc00 && c <= 0xdfff && pos >= 2 ? pos - 2 : pos - 1;
  return LETTER_OR_DIGIT.test(String.fromCodePoint(text.codePointAt(start) ?? 0));
}

interface QueryWord {
  word: string;
  digits: string | null;
}

function scoreEntry(e: SearchEntry, q: QueryWord): number {
  if (e.digitsOnly) {
    if (!q.digits) return 0;
    if (!e.digits.includes(q.digits)) return 0;
    return e.digits.startsWith(q.digits) || e.digits.endsWith(q.digits) ? e.weight : 0.8 * e.weight;
  }
  const pos = e.lower.indexOf(q.word);
  if (pos === 0) return e.weight;
  if (pos > 0) return letterOrDigitBefore(e.lower, pos) ? 0.7 * e.weight : 0.9 * e.weight;
  if (q.digits) {
    e.compact ??= e.lower.replace(/\s+/g, '');
    if (e.compact.includes(q.digits)) return 0.8 * e.weight;
  }
  return 0;
}

function queryWords(query: string): QueryWord[] {
  return query
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '')
    .map((word) => {
      const d = word.replace(/-/g, '');
      return { word, digits: /^[0-9]+$/.test(d) ? d : null };
    });
}

/** Score of one record against a query (0 when some word matches nothing). */
export function searchScore(plain: ItemPlaintext, query: string): number {
  return scoreWords(entriesOf(plain), queryWords(query));
}

function mayMatch(item: ItemEntries, w: QueryWord): boolean {
  // A word can only score where it, or its digits, occur in some entry.
  if (item.all.includes(w.word)) return true;
  if (!w.digits) return false;
  if (item.allDigits.includes(w.digits)) return true;
  item.allCompact ??= item.all.replace(/\s+/g, '');
  return item.allCompact.includes(w.digits);
}

function scoreWords(item: ItemEntries, words: readonly QueryWord[]): number {
  // Indexed loops: this runs for every item on the first key of a word, in every engine.
  for (let k = 0; k < words.length; k++) if (!mayMatch(item, words[k])) return 0;
  const entries = item.entries;
  let total = 0;
  for (let k = 0; k < words.length; k++) {
    const w = words[k];
    let best = 0;
    for (let j = 0; j < entries.length; j++) {
      const s = scoreEntry(entries[j], w);
      if (s > best) {
        best = s;
        if (best === 100) break;
      }
    }
    if (best === 0) return 0;
    total += best;
  }
  return total;
}

export function rankBySearch<T>(
  list: readonly T[],
  query: string,
  plainOf: (el: T) => ItemPlaintext,
): T[] {
  const words = queryWords(query);
  if (words.length === 0) return list.slice();
  return rank(
    list,
    list.map((el) => entriesOf(plainOf(el))),
    null,
    words,
  ).ranked;
}

interface Ranked<T> {
  words: QueryWord[];
  /** the positions in the list of the matching elements, in list order */
  matched: number[];
  /** the matching elements, best first */
  ranked: T[];
}

/**
 * Ranks the elements of `list` at the positions `from` (all of them when null), each with its
 * entries at the same position in `entries`.
 */
function rank<T>(
  list: readonly T[],
  entries: readonly ItemEntries[],
  from: readonly number[] | null,
  words: QueryWord[],
): Ranked<T> {
  // Scores take few distinct values: elements are bucketed by score in input order, and only
  // the buckets are sorted, which keeps equal scores in input order without sorting a large
  // vault's every match on each keystroke.
  const buckets = new Map<number, T[]>();
  const matched: number[] = [];
  const count = from ? from.length : list.length;
  // The last bucket used, looked up again only when the score changes: most neighbours in a
  // list score alike.
  let lastScore = -1;
  let lastBucket: T[] = [];
  for (let k = 0; k < count; k++) {
    const i = from ? from[k] : k;
    const score = scoreWords(entries[i], words);
    if (score <= 0) continue;
    matched.push(i);
    if (score !== lastScore) {
      let bucket = buckets.get(score);
      if (!bucket) {
        bucket = [];
        buckets.set(score, bucket);
      }
      lastScore = score;
      lastBucket = bucket;
    }
    lastBucket.push(list[i]);
  }
  let ranked: T[];
  if (buckets.size === 1) {
    ranked = lastBucket;
  } else {
    ranked = [];
    for (const score of [...buckets.keys()].sort((a, b) => b - a)) {
      for (const el of buckets.get(score)!) ranked.push(el);
    }
  }
  return { words, matched, ranked };
}

/**
 * Whether everything that matches `next` also matches `prev`: each earlier word is contained in
 * some new word. A word of hyphens alone is the exception: it matches only texts holding the
 * hyphens, while a longer word of digits and hyphens also matches by its digits alone.
 */
function narrows(prev: readonly QueryWord[], next: readonly QueryWord[]): boolean {
  return prev.every((p) =>
    next.some((n) => n.word.includes(p.word) && (p.digits !== null || n.digits === null)),
  );
}

const KEPT_SEARCHES = 8;

/**
 * Searches one list for text after text, as typed: a text whose words extend those of an earlier
 * one ranks only what that one matched (in the list's order, so the result is the same as a
 * search of the whole list), and a text searched a moment ago (typing, then deleting) gives back
 * the very same array. The list is never changed meanwhile; a new list takes a new searcher.
 */
export function listSearcher<T>(
  list: readonly T[],
  plainOf: (el: T) => ItemPlaintext,
): (query: string) => T[] {
  // Most recent last.
  const kept: { key: string; run: Ranked<T> }[] = [];
  // The entries of the list's elements by position, looked up once for the list rather than
  // once per element on every key.
  let entries: ItemEntries[] | null = null;
  return (query) => {
    const words = queryWords(query);
    if (words.length === 0) return list.slice();
    const key = words.map((w) => w.word).join(' ');
    const same = kept.findIndex((k) => k.key === key);
    if (same >= 0) {
      const [hit] = kept.splice(same, 1);
      kept.push(hit);
      return hit.run.ranked;
    }
    let from: readonly number[] | null = null;
    for (let i = kept.length - 1; i >= 0; i--) {
      const { run } = kept[i];
      if (run.matched.length < (from ?? list).length && narrows(run.words, words)) {
        from = run.matched;
      }
    }
    entries ??= list.map((el) => entriesOf(plainOf(el)));
    const run = rank(list, entries, from, words);
    kept.push({ key, run });
    if (kept.length > KEPT_SEARCHES) kept.shift();
    return run.ranked;
  };
}

// ---- duplicates ----

export interface ItemRef {
  id: string;
  title: string;
  username: string;
  origin: string;
}

export interface DuplicateCandidate {
  dedupeKey: string;
  plain: ItemPlaintext;
}

export interface DuplicateMatch {
  dedupeKey: string;
  title: string;
  existingId: string;
}

export const DEDUPE_SEPARATOR = '\u241f';

export function refFromPlain(id: string, plain: ItemPlaintext): ItemRef {
  const firstByKey = new Map<string, string>();
  for (const s of plain.sections ?? []) {
    for (const f of s.fields ?? []) {
      if (typeof f.value === 'string' && f.value !== '' && !firstByKey.has(f.key)) {
        firstByKey.set(f.key, f.value);
      }
    }
  }
  const username =
    firstByKey.get('username') ??
    firstByKey.get('emailAddress') ??
    firstByKey.get('email') ??
    (plain.customFields ?? []).find(
      (c) => c.kind === 'email' && typeof c.value === 'string' && c.value !== '',
    )?.value ??
    '';
  const urlField = findTemplate(plain.templateId)?.fields.find((f) => f.kind === 'url');
  const fromField = urlField ? firstByKey.get(urlField.key) : undefined;
  return {
    id,
    title: plain.overview?.title ?? '',
    username,
    origin: fromField ?? plain.overview?.url ?? '',
  };
}

/** Host (with port) of a web address for duplicate keys; "www." is significant here. */
export function dedupeHost(address: string): string {
  const s = (address ?? '').trim();
  if (s === '') return '';
  const plain = plainHost(s);
  if (plain !== null) return plain;
  try {
    const u = new URL(s.includes('://') ? s : `https://${s}`);
    return u.host.toLowerCase();
  } catch {
    return s.toLowerCase();
  }
}

/** The duplicate key of a title, a username and a web address (the address is reduced to its host). */
export function dedupeKey(title: string, username: string, origin: string): string {
  return [title.trim().toLowerCase(), username.trim().toLowerCase(), dedupeHost(origin)].join(
    DEDUPE_SEPARATOR,
  );
}

export function dedupeKeyOfPlain(plain: ItemPlaintext): string {
  const r = refFromPlain('', plain);
  return dedupeKey(r.title, r.username, r.origin);
}

export function isMeaningfulKey(key: string): boolean {
  return key.split(DEDUPE_SEPARATOR).join('').trim() !== '';
}

export function detectDuplicates(
  imported: readonly DuplicateCandidate[],
  existing: readonly ItemRef[],
): DuplicateMatch[] {
  const byKey = new Map<string, string>();
  for (const ref of existing) {
    const key = dedupeKey(ref.title, ref.username, ref.origin);
    if (isMeaningfulKey(key)) byKey.set(key, ref.id);
  }
  const out: DuplicateMatch[] = [];
  for (const item of imported) {
    if (!isMeaningfulKey(item.dedupeKey)) continue;
    const id = byKey.get(item.dedupeKey);
    if (id !== undefined) {
      out.push({
        dedupeKey: item.dedupeKey,
        title: item.plain?.overview?.title ?? '',
        existingId: id,
      });
    }
  }
  return out;
}
