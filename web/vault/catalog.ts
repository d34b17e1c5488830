// The 22 item categories, the plaintext item record and the pure helpers around them.
// Templates are data: screens, search and import all read them, so order and spelling matter.

export type FieldKind =
  | 'text'
  | 'concealed'
  | 'multiline'
  | 'url'
  | 'email'
  | 'number'
  | 'date'
  | 'month-year'
  | 'address'
  | 'totp'
  | 'passkey';

export interface FieldDef {
  key: string;
  label: string;
  kind: FieldKind;
  section: string;
  subtitleSource?: boolean;
  identifier?: boolean;
}

export interface Template {
  id: string;
  name: string;
  sections: string[];
  fields: FieldDef[];
}

export interface TemplateMeta {
  id: string;
  name: string;
  /** lucide glyph name */
  icon: string;
  creation: 'primary' | 'more';
  filter: boolean;
}

export interface ItemOverview {
  title: string;
  monogram: string;
  subtitle?: string;
  url?: string;
}

export interface SectionField {
  key: string;
  value: string;
}

export interface ItemSection {
  title: string;
  fields: SectionField[];
}

export interface CustomField {
  label: string;
  kind: FieldKind;
  value: string;
}

export interface ItemPlaintext {
  templateId: string;
  overview: ItemOverview;
  sections: ItemSection[];
  customFields: CustomField[];
  tags: string[];
  favorite: boolean;
}

export interface PasskeyRecord {
  v: 1;
  rpId: string;
  credentialId: string;
  userHandle: string;
  alg: -7;
  privateKey: string;
  publicKey: string;
  counter: number;
  createdAt: string;
  rpName?: string;
  userName?: string;
  userDisplayName?: string;
  lastUsedAt?: string;
}

export const ARCHIVE_TAG = '__archived__';

// Compact row form: [key, label, kind, section, flag?]
type Row = [string, string, FieldKind, string, ('subtitle' | 'identifier')?];

function template(id: string, name: string, rows: Row[]): Template {
  const sections: string[] = [];
  const fields = rows.map(([key, label, kind, section, flag]) => {
    if (!sections.includes(section)) sections.push(section);
    const f: FieldDef = { key, label, kind, section };
    if (flag === 'subtitle') f.subtitleSource = true;
    if (flag === 'identifier') f.identifier = true;
    return f;
  });
  return { id, name, sections, fields };
}

const M = 'Main';
const D = 'Details';

export const TEMPLATES: readonly Template[] = [
  template('login', 'Login', [
    ['username', 'Username', 'text', M, 'subtitle'],
    ['password', 'Password', 'concealed', M],
    ['otp', 'One-Time Password', 'totp', M],
    ['website', 'Website', 'url', M],
    ['passkey', 'Passkey', 'passkey', M],
  ]),
  template('password', 'Password', [['password', 'Password', 'concealed', M]]),
  template('secure-note', 'Secure Note', [['note', 'Note', 'multiline', M]]),
  template('credit-card', 'Credit Card', [
    ['cardholder', 'Cardholder Name', 'text', M, 'subtitle'],
    ['type', 'Type', 'text', M],
    ['number', 'Number', 'concealed', M, 'identifier'],
    ['cvv', 'Verification Number', 'concealed', M],
    ['expiry', 'Expiry Date', 'month-year', M],
    ['validFrom', 'Valid From', 'month-year', D],
    ['pin', 'PIN', 'concealed', D],
    ['issuingBank', 'Issuing Bank', 'text', D],
    ['phone', 'Phone (Local)', 'text', 'Contact Information'],
  ]),
  template('identity', 'Identity', [
    ['firstName', 'First Name', 'text', 'Identification', 'subtitle'],
    ['lastName', 'Last Name', 'text', 'Identification'],
    ['initial', 'Initial', 'text', 'Identification'],
    ['gender', 'Gender', 'text', 'Identification'],
    ['birthDate', 'Birth Date', 'date', 'Identification'],
    ['occupation', 'Occupation', 'text', 'Identification'],
    ['company', 'Company', 'text', 'Identification'],
    ['street', 'Street', 'address', 'Address'],
    ['city', 'City', 'text', 'Address'],
    ['state', 'State', 'text', 'Address'],
    ['zip', 'ZIP / Postal Code', 'text', 'Address'],
    ['country', 'Country', 'text', 'Address'],
    ['email', 'Email', 'email', 'Contact Information'],
    ['phone', 'Phone', 'text', 'Contact Information'],
  ]),
  template('api-credential', 'API Credential', [
    ['username', 'Username', 'text', M, 'subtitle'],
    ['credential', 'Credential', 'concealed', M],
    ['type', 'Type', 'text', M],
    ['filename', 'Filename', 'text', D],
    ['validFrom', 'Valid From', 'date', D],
    ['expires', 'Expires', 'date', D],
    ['hostname', 'Hostname', 'url', D],
  ]),
  template('ssh-key', 'SSH Key', [
    ['privateKey', 'Private Key', 'concealed', M],
    ['publicKey', 'Public Key', 'multiline', M],
    ['fingerprint', 'Fingerprint', 'text', D, 'subtitle'],
    ['keyType', 'Key Type', 'text', D],
    ['passphrase', 'Passphrase', 'concealed', D],
  ]),
  template('document', 'Document', [
    ['note', 'Note', 'multiline', M],
    ['fileName', 'File Name', 'text', D, 'subtitle'],
  ]),
  template('bank-account', 'Bank Account', [
    ['bankName', 'Bank Name', 'text', M, 'subtitle'],
    ['accountType', 'Type', 'text', M],
    ['routingNumber', 'Routing Number', 'text', M],
    ['accountNumber', 'Account Number', 'concealed', M, 'identifier'],
    ['swift', 'SWIFT / BIC', 'text', M],
    ['iban', 'IBAN', 'concealed', M, 'identifier'],
    ['pin', 'PIN', 'concealed', D],
    ['branchPhone', 'Branch Phone', 'text', D],
    ['branchAddress', 'Branch Address', 'address', D],
  ]),
  template('crypto-wallet', 'Crypto Wallet', [
    ['walletName', 'Wallet Name', 'text', M, 'subtitle'],
    ['address', 'Public Address', 'text', M],
    ['privateKey', 'Private Key', 'concealed', M],
    ['recoveryPhrase', 'Recovery Phrase', 'concealed', M],
    ['password', 'Password', 'concealed', M],
    ['network', 'Network', 'text', D],
  ]),
  template('database', 'Database', [
    ['type', 'Type', 'text', M],
    ['server', 'Server', 'text', M, 'subtitle'],
    ['port', 'Port', 'number', M],
    ['database', 'Database', 'text', M],
    ['username', 'Username', 'text', M],
    ['password', 'Password', 'concealed', M],
    ['sid', 'SID', 'text', D],
    ['alias', 'Alias', 'text', D],
    ['options', 'Connection Options', 'text', D],
  ]),
  template('driver-license', 'Driver License', [
    ['fullName', 'Full Name', 'text', M, 'subtitle'],
    ['number', 'Number', 'text', M],
    ['class', 'License Class', 'text', M],
    ['address', 'Address', 'address', M],
    ['birthDate', 'Date of Birth', 'date', D],
    ['gender', 'Gender', 'text', D],
    ['height', 'Height', 'text', D],
    ['state', 'State', 'text', D],
    ['country', 'Country', 'text', D],
    ['expiryDate', 'Expiry Date', 'date', D],
  ]),
  template('email', 'Email Account', [
    ['emailAddress', 'Email Address', 'email', M, 'subtitle'],
    ['password', 'Password', 'concealed', M],
    ['type', 'Type', 'text', 'Server (SMTP)'],
    ['smtpServer', 'SMTP Server', 'text', 'Server (SMTP)'],
    ['smtpPort', 'Port', 'number', 'Server (SMTP)'],
    ['smtpUsername', 'Username', 'text', 'Server (SMTP)'],
    ['smtpPassword', 'Password', 'concealed', 'Server (SMTP)'],
    ['smtpSecurity', 'Security', 'text', 'Server (SMTP)'],
    ['imapServer', 'IMAP Server', 'text', 'Server (IMAP)'],
    ['imapPort', 'Port', 'number', 'Server (IMAP)'],
    ['imapUsername', 'Username', 'text', 'Server (IMAP)'],
    ['imapPassword', 'Password', 'concealed', 'Server (IMAP)'],
    ['imapSecurity', 'Security', 'text', 'Server (IMAP)'],
  ]),
  template('medical-record', 'Medical Record', [
    ['name', 'Full Name', 'text', M, 'subtitle'],
    ['date', 'Date', 'date', M],
    ['location', 'Location', 'text', M],
    ['healthcareProfessional', 'Healthcare Professional', 'text', M],
    ['patientId', 'Patient ID', 'text', D],
    ['reason', 'Reason for Visit', 'multiline', D],
    ['medication', 'Medication', 'text', 'Medication'],
    ['dosage', 'Dosage', 'text', 'Medication'],
    ['notes', 'Notes', 'multiline', 'Medication'],
  ]),
  template('membership', 'Membership', [
    ['organisation', 'Organisation', 'text', M, 'subtitle'],
    ['memberName', 'Member Name', 'text', M],
    ['memberId', 'Member ID', 'text', M],
    ['memberSince', 'Member Since', 'month-year', D],
    ['expiryDate', 'Expiry Date', 'month-year', D],
    ['phone', 'Telephone', 'text', D],
    ['pin', 'PIN', 'concealed', D],
    ['website', 'Website', 'url', D],
  ]),
  template('outdoor-license', 'Outdoor License', [
    ['fullName', 'Full Name', 'text', M, 'subtitle'],
    ['validFrom', 'Valid From', 'date', M],
    ['expires', 'Expires', 'date', M],
    ['approvedWildlife', 'Approved Wildlife/Game', 'text', D],
    ['maximumQuota', 'Maximum Quota', 'text', D],
    ['state', 'State', 'text', D],
    ['country', 'Country', 'text', D],
  ]),
  template('passport', 'Passport', [
    ['fullName', 'Full Name', 'text', M, 'subtitle'],
    ['type', 'Type', 'text', M],
    ['issuingCountry', 'Issuing Country', 'text', M],
    ['number', 'Number', 'text', M],
    ['nationality', 'Nationality', 'text', D],
    ['sex', 'Sex', 'text', D],
    ['birthDate', 'Date of Birth', 'date', D],
    ['birthPlace', 'Place of Birth', 'text', D],
    ['issuedOn', 'Issued On', 'date', D],
    ['expiryDate', 'Expiry Date', 'date', D],
    ['issuingAuthority', 'Issuing Authority', 'text', D],
  ]),
  template('rewards', 'Rewards Program', [
    ['company', 'Company Name', 'text', M, 'subtitle'],
    ['memberName', 'Member Name', 'text', M],
    ['membershipNumber', 'Membership No.', 'text', M],
    ['pin', 'PIN', 'concealed', D],
    ['memberSince', 'Member Since', 'month-year', D],
    ['customerServicePhone', 'Customer Service Phone', 'text', 'More Information'],
    ['reservationsPhone', 'Reservations Phone', 'text', 'More Information'],
    ['website', 'Website', 'url', 'More Information'],
  ]),
  template('server', 'Server', [
    ['url', 'URL', 'url', M, 'subtitle'],
    ['username', 'Username', 'text', M],
    ['password', 'Password', 'concealed', M],
    ['adminConsoleUrl', 'Admin Console URL', 'url', 'Admin Console'],
    ['adminUsername', 'Admin Console Username', 'text', 'Admin Console'],
    ['adminPassword', 'Console Password', 'concealed', 'Admin Console'],
    ['hostingProvider', 'Hosting Provider', 'text', 'Hosting Provider'],
    ['providerWebsite', 'Website', 'url', 'Hosting Provider'],
    ['supportPhone', 'Support Phone', 'text', 'Hosting Provider'],
  ]),
  template('national-id', 'National ID', [
    ['name', 'Name', 'text', M, 'subtitle'],
    ['number', 'Number', 'concealed', M, 'identifier'],
  ]),
  template('software-license', 'Software License', [
    ['application', 'Application', 'text', M, 'subtitle'],
    ['version', 'Version', 'text', M],
    ['licenseKey', 'License Key', 'concealed', M],
    ['licensedTo', 'Licensed To', 'text', 'Customer'],
    ['registeredEmail', 'Registered Email', 'email', 'Customer'],
    ['company', 'Company', 'text', 'Customer'],
    ['purchaseDate', 'Purchase Date', 'date', 'Publisher'],
    ['orderNumber', 'Order Number', 'text', 'Publisher'],
    ['publisher', 'Publisher', 'text', 'Publisher'],
    ['publisherWebsite', 'Website', 'url', 'Publisher'],
    ['supportEmail', 'Support Email', 'email', 'Publisher'],
  ]),
  template('wireless-router', 'Wireless Router', [
    ['baseStationName', 'Base Station Name', 'text', M, 'subtitle'],
    ['baseStationPassword', 'Base Station Password', 'concealed', M],
    ['serverIp', 'Server / IP Address', 'text', M],
    ['airportId', 'AirPort ID', 'text', M],
    ['networkName', 'Network Name (SSID)', 'text', 'Wireless Network'],
    ['wirelessSecurity', 'Wireless Security', 'text', 'Wireless Network'],
    ['wirelessPassword', 'Wireless Network Password', 'concealed', 'Wireless Network'],
    ['attachedStoragePassword', 'Attached Storage Password', 'concealed', 'Wireless Network'],
  ]),
];

const ICONS: Record<string, string> = {
  login: 'key-round',
  password: 'lock',
  'secure-note': 'sticky-note',
  'credit-card': 'credit-card',
  identity: 'user-round',
  'api-credential': 'terminal',
  'ssh-key': 'terminal',
  document: 'file-text',
  'bank-account': 'landmark',
  'crypto-wallet': 'wallet',
  database: 'database',
  'driver-license': 'car',
  email: 'mail',
  'medical-record': 'stethoscope',
  membership: 'badge-check',
  'outdoor-license': 'trees',
  passport: 'book-user',
  rewards: 'trophy',
  server: 'server',
  'national-id': 'id-card',
  'software-license': 'scroll-text',
  'wireless-router': 'router',
};

export const PRIMARY_CATEGORIES: readonly string[] = [
  'login',
  'password',
  'secure-note',
  'credit-card',
  'identity',
  'api-credential',
  'ssh-key',
  'document',
];

export const MORE_CATEGORIES: readonly string[] = [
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

export const FILTER_CATEGORIES: readonly string[] = [
  'login',
  'password',
  'secure-note',
  'credit-card',
  'identity',
  'api-credential',
  'ssh-key',
  'bank-account',
  'crypto-wallet',
  'passport',
  'server',
];

export const TEMPLATE_META: readonly TemplateMeta[] = TEMPLATES.map((t) => ({
  id: t.id,
  name: t.name,
  icon: ICONS[t.id],
  creation: PRIMARY_CATEGORIES.includes(t.id) ? 'primary' : 'more',
  filter: FILTER_CATEGORIES.includes(t.id),
}));

const BY_ID = new Map(TEMPLATES.map((t) => [t.id, t]));

export function findTemplate(id: string): Template | undefined {
  return BY_ID.get(id);
}

export function getTemplate(id: string): Template {
  const t = BY_ID.get(id);
  if (!t) throw new Error(`Unknown template id: ${id}`);
  return t;
}

export function newItemFromTemplate(id: string, title?: string): ItemPlaintext {
  const t = getTemplate(id);
  const name = title ?? '';
  return {
    templateId: t.id,
    overview: { title: name, monogram: deriveMonogram(name) },
    sections: t.sections.map((s) => ({
      title: s,
      fields: t.fields.filter((f) => f.section === s).map((f) => ({ key: f.key, value: '' })),
    })),
    customFields: [],
    tags: [],
    favorite: false,
  };
}

const BULLETS = '\u2022\u2022\u2022\u2022';

export function deriveOverview(plain: ItemPlaintext): ItemOverview {
  const t = findTemplate(plain.templateId);
  const values = new Map<string, string>();
  for (const s of plain.sections ?? []) {
    for (const f of s.fields ?? []) {
      if (typeof f.value === 'string' && f.value !== '') values.set(f.key, f.value);
    }
  }
  const ownTitle = plain.overview?.title ?? '';
  const title = ownTitle !== '' ? ownTitle : (t?.name ?? '');
  let subtitle: string | undefined;
  const src = t?.fields.find((f) => f.subtitleSource);
  if (src) subtitle = values.get(src.key);
  if (plain.templateId === 'credit-card') {
    const digits = (values.get('number') ?? '').replace(/\D/g, '');
    if (digits.length >= 8) subtitle = `${digits.slice(0, 4)} ${BULLETS} ${digits.slice(-4)}`;
    else if (digits.length >= 4) subtitle = `${BULLETS} ${digits.slice(-4)}`;
  }
  let url: string | undefined;
  const urlField = t?.fields.find((f) => f.kind === 'url');
  if (urlField) url = values.get(urlField.key);
  else url = plain.overview?.url;
  const out: ItemOverview = { title, monogram: deriveMonogram(title) };
  if (subtitle) out.subtitle = subtitle;
  if (url) out.url = url;
  return out;
}

export function deriveMonogram(text: string): string {
  const trimmed = (text ?? '').trim();
  if (trimmed === '') return '?';
  const words = trimmed.split(/\s+/);
  if (words.length >= 2) {
    return (firstChar(words[0]) + firstChar(words[1])).toUpperCase();
  }
  return Array.from(words[0]).slice(0, 2).join('').toUpperCase();
}

function firstChar(word: string): string {
  // Whole code points, so a leading emoji is not split in half.
  return Array.from(word)[0] ?? '';
}

const MONTH_YEAR_FORMS: Array<[RegExp, (m: RegExpExecArray) => [number, number]]> = [
  [/^(\d{4})-(\d{2})$/, (m) => [Number(m[2]), Number(m[1])]],
  [/^(\d{4})(\d{2})$/, (m) => [Number(m[2]), Number(m[1])]],
  [/^(\d{1,2})[/-](\d{4})$/, (m) => [Number(m[1]), Number(m[2])]],
  [/^(\d{1,2})[/-](\d{2})$/, (m) => [Number(m[1]), 2000 + Number(m[2])]],
  [/^(\d{2})(\d{2})$/, (m) => [Number(m[1]), 2000 + Number(m[2])]],
];

export function parseMonthYear(text: string): string | null {
  const s = (text ?? '')
    .trim()
    .replace(/\s*([/-])\s*/g, '$1')
    .replace(/\s+/g, '');
  if (s === '') return null;
  for (const [re, pick] of MONTH_YEAR_FORMS) {
    const m = re.exec(s);
    if (!m) continue;
    const [month, year] = pick(m);
    if (month < 1 || month > 12 || year < 1000 || year > 9999) return null;
    return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}`;
  }
  return null;
}

export function formatMonthYear(text: string): string {
  const p = parseMonthYear(text);
  if (p === null) return text;
  const year = Number(p.slice(0, 4));
  const month = p.slice(5, 7);
  return `${month}/${year >= 2000 && year <= 2099 ? p.slice(2, 4) : p.slice(0, 4)}`;
}

const B64URL = /^[A-Za-z0-9_-]+$/;

export function parsePasskey(text?: string | null): PasskeyRecord | null {
  if (text === undefined || text === null || text === '') return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';
  const b64 = (v: unknown): v is string => typeof v === 'string' && B64URL.test(v);
  if (r.v !== 1) return null;
  if (!nonEmpty(r.rpId)) return null;
  if (!b64(r.credentialId) || !b64(r.userHandle)) return null;
  if (r.alg !== -7) return null;
  if (!b64(r.privateKey) || !b64(r.publicKey)) return null;
  if (typeof r.counter !== 'number' || !Number.isInteger(r.counter) || r.counter < 0) return null;
  if (!nonEmpty(r.createdAt)) return null;
  const out: PasskeyRecord = {
    v: 1,
    rpId: r.rpId,
    credentialId: r.credentialId,
    userHandle: r.userHandle,
    alg: -7,
    privateKey: r.privateKey,
    publicKey: r.publicKey,
    counter: r.counter,
    createdAt: r.createdAt,
  };
  for (const k of ['rpName', 'userName', 'userDisplayName', 'lastUsedAt'] as const) {
    if (nonEmpty(r[k])) out[k] = r[k] as string;
  }
  return out;
}

export function hasPasskey(plain: ItemPlaintext): boolean {
  if (plain.templateId !== 'login') return false;
  for (const s of plain.sections ?? []) {
    for (const f of s.fields ?? []) {
      if (f.key === 'passkey') return parsePasskey(f.value) !== null;
    }
  }
  return false;
}

const isBlank = (v: unknown) => typeof v !== 'string' || v.trim() === '';

export function isEmptyItem(plain: ItemPlaintext): boolean {
  const name = findTemplate(plain.templateId)?.name;
  const title = (plain.overview?.title ?? '').trim();
  if (title !== '' && title !== name) return false;
  if (plain.favorite) return false;
  if ((plain.tags ?? []).some((t) => t !== ARCHIVE_TAG)) return false;
  if ((plain.customFields ?? []).some((c) => !isBlank(c.label) || !isBlank(c.value))) return false;
  if ((plain.sections ?? []).some((s) => (s.fields ?? []).some((f) => !isBlank(f.value)))) {
    return false;
  }
  return true;
}
