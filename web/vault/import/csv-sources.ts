// The three CSV layouts: Bitwarden and LastPass vault exports, and any CSV with a header row.
import { buildPlainFromDraft } from './build';
import { eachCsvRow } from './csv';
import { guessKind, humanizeLabel, importDedupeKey, normalizeOtp } from './normalize';
import type { DraftField, ImportedItem } from './types';

export const ROOT_VAULT_ID = '__root__';

export interface SourceOutput {
  /** Items grouped by source vault id, groups in order of their first item. */
  groups: { sourceId: string; name: string; items: ImportedItem[] }[];
  warnings: string[];
}

class Grouper {
  private readonly byId = new Map<
    string,
    { sourceId: string; name: string; items: ImportedItem[] }
  >();
  constructor(private readonly rootName: string) {}

  add(folder: string, make: (sourceId: string) => ImportedItem) {
    const sourceId = folder === '' ? ROOT_VAULT_ID : folder;
    let group = this.byId.get(sourceId);
    if (!group) {
      group = { sourceId, name: folder === '' ? this.rootName : folder, items: [] };
      this.byId.set(sourceId, group);
    }
    group.items.push(make(sourceId));
  }

  groups() {
    return [...this.byId.values()];
  }
}

function isTruthyFlag(value: string | undefined): boolean {
  const v = (value ?? '').toLowerCase();
  return v === '1' || v === 'true' || v === 'yes';
}

/** Bitwarden's `fields` cell: one "Label: value" per line. */
function bitwardenCustomFields(cell: string): DraftField[] {
  const out: DraftField[] = [];
  for (const line of cell.split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon >= 0) {
      const label = line.slice(0, colon).trim() || 'Field';
      out.push({ label, value: line.slice(colon + 1).trim(), kind: guessKind(label) });
    } else if (line.trim() !== '') {
      out.push({ label: 'Field', value: line.trim(), kind: guessKind('Field') });
    }
  }
  return out;
}

const BITWARDEN_SKIPPED = new Set(['folder', 'favorite', 'type', 'name', 'reprompt', 'fields']);

export function parseBitwardenCsv(text: string): SourceOutput {
  const grouper = new Grouper('Bitwarden Import');
  eachCsvRow(text, (row) => {
    const type = (row.get('type') ?? '').toLowerCase() || 'login';
    const category =
      type === 'note'
        ? 'secure-note'
        : type === 'card'
          ? 'credit-card'
          : type === 'identity'
            ? 'identity'
            : 'login';
    const title = (row.get('name') ?? '').trim() || 'Untitled';
    const fields: DraftField[] = [];
    for (const column of row.columns) {
      const value = row.get(column) ?? '';
      if (BITWARDEN_SKIPPED.has(column) || value === '') continue;
      switch (column) {
        case 'login_username':
          fields.push({ key: 'username', label: 'Username', value, kind: 'text' });
          break;
        case 'login_password':
          fields.push({ key: 'password', label: 'Password', value, kind: 'concealed' });
          break;
        case 'login_uri':
          fields.push({ key: 'website', label: 'Website', value, kind: 'url' });
          break;
        case 'login_totp':
          fields.push({
            key: 'otp',
            label: 'One-Time Password',
            value: normalizeOtp(value),
            kind: 'totp',
          });
          break;
        case 'notes':
          fields.push({
            key: category === 'secure-note' ? 'note' : undefined,
            label: 'Note',
            value,
            kind: 'multiline',
          });
          break;
        default:
          fields.push({ label: humanizeLabel(column), value, kind: guessKind(column) });
      }
    }
    fields.push(...bitwardenCustomFields(row.get('fields') ?? ''));
    const plain = buildPlainFromDraft({
      category,
      title,
      fields,
      tags: [],
      favorite: isTruthyFlag(row.get('favorite')),
    });
    grouper.add((row.get('folder') ?? '').trim(), (sourceVaultId) => ({
      plain,
      category,
      sourceVaultId,
      sourceCategory: type,
      unknownCategory: false,
      skippedAttachments: [],
      dedupeKey: importDedupeKey(
        title,
        row.get('login_username') ?? '',
        row.get('login_uri') ?? '',
      ),
    }));
  });
  return { groups: grouper.groups(), warnings: [] };
}

const LASTPASS_KNOWN = new Set([
  'url',
  'username',
  'password',
  'totp',
  'extra',
  'name',
  'grouping',
  'fav',
]);

export function parseLastPassCsv(text: string): SourceOutput {
  const grouper = new Grouper('LastPass Import');
  eachCsvRow(text, (row) => {
    const url = (row.get('url') ?? '').trim();
    const isNote = url.toLowerCase() === 'http://sn' || url.toLowerCase() === 'https://sn';
    const category = isNote ? 'secure-note' : 'login';
    const title = (row.get('name') ?? '').trim() || 'Untitled';
    const username = row.get('username') ?? '';
    const password = row.get('password') ?? '';
    const totp = row.get('totp') ?? '';
    const extra = row.get('extra') ?? '';
    const fields: DraftField[] = [];
    if (!isNote && url !== '')
      fields.push({ key: 'website', label: 'Website', value: url, kind: 'url' });
    if (username !== '')
      fields.push({ key: 'username', label: 'Username', value: username, kind: 'text' });
    if (password !== '') {
      fields.push({ key: 'password', label: 'Password', value: password, kind: 'concealed' });
    }
    if (totp !== '') {
      fields.push({
        key: isNote ? undefined : 'otp',
        label: 'One-Time Password',
        value: normalizeOtp(totp),
        kind: 'totp',
      });
    }
    if (extra !== '') {
      fields.push({
        key: isNote ? 'note' : undefined,
        label: 'Notes',
        value: extra,
        kind: 'multiline',
      });
    }
    for (const column of row.columns) {
      const value = row.get(column) ?? '';
      if (LASTPASS_KNOWN.has(column) || value === '') continue;
      fields.push({ label: humanizeLabel(column), value, kind: guessKind(column) });
    }
    const plain = buildPlainFromDraft({
      category,
      title,
      fields,
      tags: [],
      favorite: isTruthyFlag(row.get('fav')),
    });
    grouper.add((row.get('grouping') ?? '').trim(), (sourceVaultId) => ({
      plain,
      category,
      sourceVaultId,
      sourceCategory: isNote ? 'note' : 'login',
      unknownCategory: false,
      skippedAttachments: [],
      dedupeKey: importDedupeKey(title, username, url),
    }));
  });
  return { groups: grouper.groups(), warnings: [] };
}

type Role = 'name' | 'url' | 'username' | 'password' | 'notes' | 'totp';

const ROLE_HEADERS: Record<string, Role> = {
  name: 'name',
  title: 'name',
  url: 'url',
  website: 'url',
  link: 'url',
  uri: 'url',
  username: 'username',
  user: 'username',
  login: 'username',
  email: 'username',
  password: 'password',
  pass: 'password',
  pwd: 'password',
  notes: 'notes',
  note: 'notes',
  comment: 'notes',
  comments: 'notes',
  totp: 'totp',
  otp: 'totp',
  otpauth: 'totp',
};

export const NO_RECOGNIZED_COLUMNS_WARNING =
  'No recognizable columns (expected some of: name, url, username, password, notes). All columns were preserved as custom fields.';

export function parseGenericCsv(text: string): SourceOutput {
  const roleOf = (header: string): Role | undefined =>
    Object.hasOwn(ROLE_HEADERS, header.toLowerCase())
      ? ROLE_HEADERS[header.toLowerCase()]
      : undefined;
  const grouper = new Grouper('CSV Import');
  const headers = eachCsvRow(text, (row) => {
    const roles = new Map<Role, string>();
    const used = new Set<string>();
    for (const column of row.columns) {
      const value = row.get(column) ?? '';
      const role = roleOf(column);
      if (role !== undefined && value !== '' && !roles.has(role)) {
        roles.set(role, value);
        used.add(column);
      }
    }
    const get = (r: Role) => roles.get(r) ?? '';
    const isLogin =
      get('url') !== '' || get('username') !== '' || get('password') !== '' || get('totp') !== '';
    const category = isLogin ? 'login' : 'secure-note';
    const title =
      [get('name'), get('url'), get('username')].map((t) => t.trim()).find((t) => t !== '') ??
      'Untitled';
    const fields: DraftField[] = [];
    if (get('url') !== '')
      fields.push({ key: 'website', label: 'Website', value: get('url'), kind: 'url' });
    if (get('username') !== '') {
      fields.push({ key: 'username', label: 'Username', value: get('username'), kind: 'text' });
    }
    if (get('password') !== '') {
      fields.push({
        key: 'password',
        label: 'Password',
        value: get('password'),
        kind: 'concealed',
      });
    }
    if (get('totp') !== '') {
      fields.push({
        key: isLogin ? 'otp' : undefined,
        label: 'One-Time Password',
        value: normalizeOtp(get('totp')),
        kind: 'totp',
      });
    }
    if (get('notes') !== '') {
      fields.push({
        key: isLogin ? undefined : 'note',
        label: 'Notes',
        value: get('notes'),
        kind: 'multiline',
      });
    }
    // Every other non-empty column is kept, including a second column of an already filled role
    // (say both "email" and "username"), so that no value of the file is silently dropped.
    for (const column of row.columns) {
      const value = row.get(column) ?? '';
      if (used.has(column) || value === '') continue;
      fields.push({ label: humanizeLabel(column), value, kind: guessKind(column) });
    }
    const plain = buildPlainFromDraft({ category, title, fields, tags: [], favorite: false });
    grouper.add('', (sourceVaultId) => ({
      plain,
      category,
      sourceVaultId,
      sourceCategory: isLogin ? 'login' : 'note',
      unknownCategory: false,
      skippedAttachments: [],
      dedupeKey: importDedupeKey(title, get('username'), get('url')),
    }));
  });
  const warnings: string[] = [];
  if (headers.length > 0 && !headers.some((h) => roleOf(h) !== undefined)) {
    warnings.push(NO_RECOGNIZED_COLUMNS_WARNING);
  }
  return { groups: grouper.groups(), warnings };
}
