// The rules of the item screens that need no rendering: list groups, the secret offered to the
// send page, links, dates, one-time-code setups and the conversions between editing text and
// stored values.
import {
  authenticatorStorageValue,
  DEFAULT_TOTP,
  parseAuthenticatorInput,
  parseOtpauthUri,
  type TotpConfig,
} from '../../crypto/totp';
import { fromBase32 } from '../../crypto/encoding';
import {
  canWriteVault,
  findTemplate,
  parseMonthYear,
  TEMPLATE_META,
  type DecryptedItem,
  type DecryptedVault,
  type FieldKind,
  type ItemPlaintext,
} from '../../vault';

const DAY_MS = 86_400_000;

export const GROUP_ORDER = ['Today', 'Yesterday', 'This week', 'This month', 'Earlier'] as const;
export type GroupName = (typeof GROUP_ORDER)[number] | 'Results';

/** The group an item's last change falls in, against the start of today in local time. */
export function dayGroup(updatedAt: string, startOfToday: number): GroupName {
  const t = Date.parse(updatedAt);
  // An unreadable timestamp sorts last rather than vanishing from the list.
  if (!Number.isFinite(t)) return 'Earlier';
  if (t >= startOfToday) return 'Today';
  if (t >= startOfToday - DAY_MS) return 'Yesterday';
  if (t >= startOfToday - 7 * DAY_MS) return 'This week';
  if (t >= startOfToday - 30 * DAY_MS) return 'This month';
  return 'Earlier';
}

export function startOfLocalDay(now: Date): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}

export type ListRow =
  | { kind: 'heading'; name: GroupName; key: string }
  | { kind: 'item'; item: DecryptedItem; key: string };

/**
 * The list as rows: one "Results" group in the given order while searching, else date groups
 * in their fixed order, empty ones left out. Items keep their order within a group.
 */
export function groupRows(
  items: readonly DecryptedItem[],
  searching: boolean,
  startOfToday: number,
): ListRow[] {
  const rows: ListRow[] = [];
  if (items.length === 0) return rows;
  if (searching) {
    rows.push({ kind: 'heading', name: 'Results', key: 'h:Results' });
    for (const item of items) rows.push({ kind: 'item', item, key: item.id });
    return rows;
  }
  const buckets = new Map<GroupName, DecryptedItem[]>(GROUP_ORDER.map((g) => [g, []]));
  for (const item of items) buckets.get(dayGroup(item.updatedAt, startOfToday))!.push(item);
  for (const name of GROUP_ORDER) {
    const members = buckets.get(name)!;
    if (members.length === 0) continue;
    rows.push({ kind: 'heading', name, key: `h:${name}` });
    for (const item of members) rows.push({ kind: 'item', item, key: item.id });
  }
  return rows;
}

/**
 * The rows of a list as the virtual list reads them: by position, one at a time. A search's
 * results are one group over the ranked items and make no row object per item, as a key in a
 * large vault would otherwise build ten thousand of them for the thirty shown.
 */
export interface ListRows {
  /** headings and items */
  readonly count: number;
  /** the positions of the headings, in order */
  readonly headings: readonly number[];
  row(index: number): ListRow;
  key(index: number): string;
  isHeading(index: number): boolean;
  /** the position of the item with this id, or -1 */
  indexOf(id: string | null): number;
}

/** The rows of `groupRows`, read by position. */
export function listRows(
  items: readonly DecryptedItem[],
  searching: boolean,
  startOfToday: number,
): ListRows {
  return searching ? resultRows(items) : arrayRows(groupRows(items, false, startOfToday));
}

const RESULTS: ListRow = { kind: 'heading', name: 'Results', key: 'h:Results' };

function resultRows(items: readonly DecryptedItem[]): ListRows {
  const empty = items.length === 0;
  return {
    count: empty ? 0 : items.length + 1,
    headings: empty ? [] : [0],
    row: (i) => (i === 0 ? RESULTS : { kind: 'item', item: items[i - 1], key: items[i - 1].id }),
    key: (i) => (i === 0 ? RESULTS.key : items[i - 1].id),
    isHeading: (i) => i === 0,
    indexOf: (id) => {
      if (id === null) return -1;
      for (let i = 0; i < items.length; i++) if (items[i].id === id) return i + 1;
      return -1;
    },
  };
}

function arrayRows(rows: readonly ListRow[]): ListRows {
  return {
    count: rows.length,
    headings: rows.flatMap((r, i) => (r.kind === 'heading' ? [i] : [])),
    row: (i) => rows[i],
    key: (i) => rows[i].key,
    isHeading: (i) => rows[i].kind === 'heading',
    indexOf: (id) => {
      if (id === null) return -1;
      for (let i = 0; i < rows.length; i++) {
        const r = rows[i];
        if (r.kind === 'item' && r.item.id === id) return i;
      }
      return -1;
    },
  };
}

const SECRET_KEYS = [
  'password',
  'credential',
  'privateKey',
  'recoveryPhrase',
  'accountNumber',
  'pin',
];

/** The first value of a key across all sections, or undefined when no field has that key. */
export function fieldValue(plain: ItemPlaintext, key: string): string | undefined {
  for (const s of plain.sections ?? []) {
    for (const f of s.fields ?? []) if (f.key === key) return f.value;
  }
  return undefined;
}

/** What "Share once" hands to the send page, or null when the item holds no secret. */
export function shareSecret(plain: ItemPlaintext): string | null {
  for (const key of SECRET_KEYS) {
    const v = fieldValue(plain, key);
    if (typeof v === 'string' && v.trim() !== '') return v;
  }
  const custom = (plain.customFields ?? []).find(
    (c) => c.kind === 'concealed' && typeof c.value === 'string' && c.value.trim() !== '',
  );
  return custom ? custom.value : null;
}

const HAS_SCHEME = /^https?:\/\//i;

/** Where a stored address leads: "https://" is put in front of one without a web scheme. */
export function linkTarget(url: string): string {
  return HAS_SCHEME.test(url) ? url : `https://${url}`;
}

export function linkText(url: string): string {
  return url.replace(HAS_SCHEME, '');
}

// A formatter takes far longer to make than to use (most of a frame in some engines), and an item's
// view formats its dates on every showing: one per form, made when first needed. The locale is
// the page's default, which stays for the page's life.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatWith(text: string, form: string, options: Intl.DateTimeFormatOptions): string {
  const t = Date.parse(text);
  if (!Number.isFinite(t)) return text;
  try {
    let format = formatters.get(form);
    if (!format) {
      format = new Intl.DateTimeFormat(undefined, options);
      formatters.set(form, format);
    }
    return format.format(new Date(t));
  } catch {
    return text;
  }
}

export const formatDateTime = (text: string) =>
  formatWith(text, 'date-time', {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });

export const formatDate = (text: string) =>
  formatWith(text, 'date', { month: 'short', day: 'numeric', year: 'numeric' });

/** The setup a stored one-time-code value describes, or null when it cannot make codes. */
export function readTotpSetup(stored: string): TotpConfig | null {
  const value = (stored ?? '').trim();
  if (value === '') return null;
  try {
    const config = /^otpauth:\/\//i.test(value)
      ? parseOtpauthUri(value)
      : { secret: value.replace(/\s/g, '').toUpperCase(), ...DEFAULT_TOTP };
    if (!/^[A-Z2-7]+=*$/.test(config.secret) || fromBase32(config.secret).length === 0) return null;
    if (![6, 7, 8, 9, 10].includes(config.digits)) return null;
    if (!Number.isInteger(config.period) || config.period <= 0) return null;
    return config;
  } catch {
    return null;
  }
}

/** A 6-digit code reads as two groups of three. */
export function groupCode(code: string): string {
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

export function maskMonthYear(text: string): string {
  const digits = text.replace(/\D/g, '').slice(0, 6);
  return digits.length > 2 ? `${digits.slice(0, 2)}/${digits.slice(2)}` : digits;
}

export function toStorageValue(kind: FieldKind, text: string): string {
  if (kind === 'totp') {
    if (text.trim() === '') return '';
    try {
      return authenticatorStorageValue(parseAuthenticatorInput(text));
    } catch {
      return text;
    }
  }
  if (kind === 'month-year') return parseMonthYear(text) ?? text;
  return text;
}

export const NOT_A_SETUP = 'Not a valid authenticator setup';

/** Why a one-time-code text cannot be used, or null when it is blank or usable. */
export function otpValidationMessage(text: string): string | null {
  if (text.trim() === '') return null;
  try {
    parseAuthenticatorInput(text);
    return null;
  } catch (e) {
    return (e instanceof Error && e.message) || NOT_A_SETUP;
  }
}

export function setOtpField(plain: ItemPlaintext, value: string): ItemPlaintext {
  let found = false;
  const sections = (plain.sections ?? []).map((s) => ({
    ...s,
    fields: (s.fields ?? []).map((f) => {
      if (f.key !== 'otp') return f;
      found = true;
      return { ...f, value };
    }),
  }));
  if (!found && value !== '') {
    let at = sections.findIndex((s) => s.title === 'Main');
    if (at < 0) at = 0;
    if (sections.length === 0) sections.push({ title: 'Main', fields: [] });
    sections[at] = { ...sections[at], fields: [...sections[at].fields, { key: 'otp', value }] };
  }
  return { ...plain, sections };
}

// ---- New Item dialog -------------------------------------------------------------------------

export const FIRST_CATEGORIES = [
  'login',
  'password',
  'secure-note',
  'credit-card',
  'identity',
  'api-credential',
  'ssh-key',
  'document',
];

export const MORE_CATEGORY_IDS = [
  'bank-account',
  'crypto-wallet',
  'database',
  'driver-license',
  'email',
  'medical-record',
  'membership',
  'outdoor-license',
  'passport',
  'rewards',
  'server',
  'national-id',
  'software-license',
  'wireless-router',
];

const NAME_OF = new Map(TEMPLATE_META.map((t) => [t.id, t.name]));
export const categoryName = (id: string) => NAME_OF.get(id) ?? findTemplate(id)?.name ?? id;

/** The tiles offered: the first eight, or all with "Show more", or those a search matches. */
export function offeredCategories(search: string, expanded: boolean): string[] {
  const all = [...FIRST_CATEGORIES, ...MORE_CATEGORY_IDS];
  if (search === '') return expanded ? all : FIRST_CATEGORIES;
  const needle = search.trim().toLowerCase();
  return all.filter((id) => categoryName(id).toLowerCase().includes(needle));
}

export function vaultChoiceLabel(vault: DecryptedVault): string {
  return vault.source === 'shared' && vault.orgName
    ? `${vault.orgName} · ${vault.name}`
    : vault.name;
}

/** The vault a new item goes to: the last choice, else the given default, else the first. */
export function targetVault(
  vaults: readonly DecryptedVault[],
  chosen: string | null,
  defaultVaultId: string | undefined,
): DecryptedVault | null {
  const writable = vaults.filter((v) => canWriteVault(v));
  return (
    writable.find((v) => v.id === chosen) ??
    writable.find((v) => v.id === defaultVaultId) ??
    writable[0] ??
    null
  );
}
