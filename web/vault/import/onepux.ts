// 1Password's unencrypted export: a ZIP archive whose export.data holds accounts → vaults →
// items as JSON. Categories and field identifiers are mapped onto our templates; what has no
// place on a template is kept as a custom field.
import { buildPlainFromDraft } from './build';
import { guessKind, importDedupeKey, normalizeOtp, normalizeTimestamp } from './normalize';
import type { DraftField, ImportedItem } from './types';
import type { SourceOutput } from './csv-sources';
import { readZipFile } from './zip';
import type { FieldKind } from '../catalog';

export const MISSING_EXPORT_DATA = 'Not a valid 1PUX export: export.data is missing.';
export const BAD_EXPORT_JSON = 'Could not parse export.data as JSON.';

/** Category code → [name in the export, our category]. */
export const ONEPUX_CATEGORIES: Record<string, [string, string]> = {
  '001': ['Login', 'login'],
  '002': ['Credit Card', 'credit-card'],
  '003': ['Secure Note', 'secure-note'],
  '004': ['Identity', 'identity'],
  '005': ['Password', 'password'],
  '006': ['Document', 'document'],
  '100': ['Software License', 'software-license'],
  '101': ['Bank Account', 'bank-account'],
  '102': ['Database', 'database'],
  '103': ['Driver License', 'driver-license'],
  '104': ['Outdoor License', 'outdoor-license'],
  '105': ['Membership', 'membership'],
  '106': ['Passport', 'passport'],
  '107': ['Rewards Program', 'rewards'],
  '108': ['Social Security Number', 'national-id'],
  '109': ['Wireless Router', 'wireless-router'],
  '110': ['Server', 'server'],
  '111': ['Email Account', 'email'],
  '112': ['API Credential', 'api-credential'],
  '113': ['Medical Record', 'medical-record'],
  '114': ['SSH Key', 'ssh-key'],
  '115': ['Crypto Wallet', 'crypto-wallet'],
};

/** Per category: export field identifier (lower case) → template key. */
export const ONEPUX_FIELD_MAPS: Record<string, Record<string, string>> = {
  login: { username: 'username', password: 'password', url: 'website', website: 'website' },
  'credit-card': {
    cardholder: 'cardholder',
    ccnum: 'number',
    cvv: 'cvv',
    expiry: 'expiry',
    validfrom: 'validFrom',
    type: 'type',
    pin: 'pin',
    bank: 'issuingBank',
    phonelocal: 'phone',
  },
  identity: {
    firstname: 'firstName',
    lastname: 'lastName',
    initial: 'initial',
    sex: 'gender',
    gender: 'gender',
    birthdate: 'birthDate',
    occupation: 'occupation',
    company: 'company',
    address: 'street',
    city: 'city',
    state: 'state',
    zip: 'zip',
    country: 'country',
    email: 'email',
    defphone: 'phone',
    homephone: 'phone',
    cellphone: 'phone',
  },
  password: { password: 'password' },
  'bank-account': {
    bankname: 'bankName',
    accounttype: 'accountType',
    routingno: 'routingNumber',
    accountno: 'accountNumber',
    swift: 'swift',
    iban: 'iban',
    telephonepin: 'pin',
    branchphone: 'branchPhone',
    branchaddress: 'branchAddress',
  },
  passport: {
    fullname: 'fullName',
    type: 'type',
    issuing_country: 'issuingCountry',
    number: 'number',
    nationality: 'nationality',
    sex: 'sex',
    birthdate: 'birthDate',
    birthplace: 'birthPlace',
    issue_date: 'issuedOn',
    expiry_date: 'expiryDate',
    issuing_authority: 'issuingAuthority',
  },
  'driver-license': {
    fullname: 'fullName',
    number: 'number',
    class: 'class',
    address: 'address',
    birthdate: 'birthDate',
    sex: 'gender',
    height: 'height',
    state: 'state',
    country: 'country',
    expiry_date: 'expiryDate',
  },
  server: {
    url: 'url',
    username: 'username',
    password: 'password',
    admin_console_url: 'adminConsoleUrl',
    admin_console_username: 'adminUsername',
    admin_console_password: 'adminPassword',
    name: 'hostingProvider',
    website: 'providerWebsite',
    support_contact_phone: 'supportPhone',
  },
  database: {
    database_type: 'type',
    hostname: 'server',
    port: 'port',
    database: 'database',
    username: 'username',
    password: 'password',
    sid: 'sid',
    alias: 'alias',
    options: 'options',
  },
  email: {
    pop_username: 'emailAddress',
    username: 'emailAddress',
    pop_password: 'password',
    password: 'password',
    smtp_server: 'smtpServer',
    smtp_port: 'smtpPort',
    smtp_username: 'smtpUsername',
    smtp_password: 'smtpPassword',
  },
  'wireless-router': {
    name: 'baseStationName',
    password: 'baseStationPassword',
    server: 'serverIp',
    airport_id: 'airportId',
    network_name: 'networkName',
    wireless_security: 'wirelessSecurity',
    wireless_password: 'wirelessPassword',
    disk_password: 'attachedStoragePassword',
  },
  membership: {
    org_name: 'organisation',
    member_name: 'memberName',
    membership_no: 'memberId',
    member_since: 'memberSince',
    expiry_date: 'expiryDate',
    phone: 'phone',
    pin: 'pin',
    website: 'website',
  },
  rewards: {
    company_name: 'company',
    member_name: 'memberName',
    membership_no: 'membershipNumber',
    pin: 'pin',
    member_since: 'memberSince',
    customer_service_phone: 'customerServicePhone',
    reservations_phone: 'reservationsPhone',
    website: 'website',
  },
  'software-license': {
    product_version: 'version',
    reg_code: 'licenseKey',
    reg_name: 'licensedTo',
    reg_email: 'registeredEmail',
    company: 'company',
    order_date: 'purchaseDate',
    order_number: 'orderNumber',
    publisher_name: 'publisher',
    publisher_website: 'publisherWebsite',
    support_email: 'supportEmail',
  },
  'national-id': { name: 'name', number: 'number' },
  'ssh-key': {
    privatekey: 'privateKey',
    private_key: 'privateKey',
    publickey: 'publicKey',
    public_key: 'publicKey',
    fingerprint: 'fingerprint',
    keytype: 'keyType',
  },
  'api-credential': {
    username: 'username',
    credential: 'credential',
    type: 'type',
    filename: 'filename',
    validfrom: 'validFrom',
    expires: 'expires',
    hostname: 'hostname',
  },
  'crypto-wallet': {
    wallet: 'walletName',
    address: 'address',
    private_key: 'privateKey',
    recovery_phrase: 'recoveryPhrase',
    password: 'password',
    network: 'network',
  },
  'medical-record': {
    name: 'name',
    date: 'date',
    location: 'location',
    healthcareprofessional: 'healthcareProfessional',
    patientid: 'patientId',
    reason: 'reason',
    medication: 'medication',
    dosage: 'dosage',
    notes: 'notes',
  },
  'outdoor-license': {
    name: 'fullName',
    valid_from: 'validFrom',
    expires: 'expires',
    game: 'approvedWildlife',
    quota: 'maximumQuota',
    state: 'state',
    country: 'country',
  },
};

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const asObject = (v: unknown): Json => (isObject(v) ? v : {});
const asArray = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const asText = (v: unknown): string => (typeof v === 'string' ? v : '');

function mapKey(map: Record<string, string> | undefined, id: string): string | undefined {
  return map && Object.hasOwn(map, id) ? map[id] : undefined;
}

// Members of a field's `value` that hold plain text, in the order they are looked at.
const TEXT_VALUE_KINDS: [string, FieldKind][] = [
  ['string', 'text'],
  ['concealed', 'concealed'],
  ['url', 'url'],
  ['totp', 'totp'],
  ['menu', 'text'],
  ['phone', 'text'],
  ['gender', 'text'],
  ['creditCardNumber', 'concealed'],
  ['creditCardType', 'text'],
  ['reference', 'text'],
];

const ADDRESS_PARTS = ['street', 'city', 'state', 'zip', 'country'];

const present = (v: unknown) => v !== undefined && v !== null;

function textOf(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

interface SectionValue {
  value: string;
  kind: FieldKind;
  fileName?: string;
}

/** Reads a section field's value from the first member present, as described above. */
function readSectionValue(value: Json): SectionValue | undefined {
  for (const [member, kind] of TEXT_VALUE_KINDS) {
    if (typeof value[member] === 'string') return { value: value[member], kind };
  }
  if (present(value.email)) {
    const e = value.email;
    return { value: typeof e === 'string' ? e : textOf(asObject(e).email_address), kind: 'email' };
  }
  if (present(value.date)) {
    return { value: normalizeTimestamp(value.date) ?? textOf(value.date), kind: 'date' };
  }
  if (present(value.monthYear)) {
    const my = textOf(value.monthYear);
    return {
      value: /^\d{6}$/.test(my) ? `${my.slice(0, 4)}-${my.slice(4)}` : my,
      kind: 'month-year',
    };
  }
  if (present(value.address)) {
    const a = value.address;
    if (!isObject(a)) return { value: textOf(a), kind: 'address' };
    const parts = ADDRESS_PARTS.map((p) => textOf(a[p]));
    for (const [k, v] of Object.entries(a)) if (!ADDRESS_PARTS.includes(k)) parts.push(textOf(v));
    return { value: parts.filter((p) => p !== '').join(', '), kind: 'address' };
  }
  if (isObject(value.file) && typeof value.file.fileName === 'string') {
    return { value: value.file.fileName, kind: 'text', fileName: value.file.fileName };
  }
  return undefined;
}

interface Converted {
  item: Omit<ImportedItem, 'sourceVaultId'>;
}

function convertItem(raw: unknown): Converted {
  if (!isObject(raw)) throw new Error('Item is not an object');
  const code = asText(raw.categoryUuid) || asText(raw.category);
  const known = Object.hasOwn(ONEPUX_CATEGORIES, code) ? ONEPUX_CATEGORIES[code] : undefined;
  const category = known ? known[1] : 'secure-note';
  const sourceCategory = known ? known[0] : `Unknown (${code || 'no category'})`;
  const fieldMap = ONEPUX_FIELD_MAPS[category];

  const overview = asObject(raw.overview);
  const details = asObject(raw.details);
  const title = asText(overview.title).trim() || 'Untitled';

  const addresses: string[] = [];
  const addAddress = (v: unknown) => {
    const t = asText(v).trim();
    if (t !== '' && !addresses.includes(t)) addresses.push(t);
  };
  addAddress(overview.url);
  const urls = asArray(overview.urls).map(asObject);
  addAddress(urls.find((u) => u.primary)?.url);
  for (const u of urls) addAddress(u.url);
  const mainAddress = addresses[0] ?? '';

  const fields: DraftField[] = [];
  const attachments: string[] = [];

  for (const lf of asArray(details.loginFields).map(asObject)) {
    const value = textOf(lf.value);
    if (value === '') continue;
    const designation = (asText(lf.designation) || asText(lf.name)).toLowerCase();
    if (designation === 'username' || designation === 'password') {
      const isUser = designation === 'username';
      fields.push({
        key: mapKey(fieldMap, designation),
        label: isUser ? 'Username' : 'Password',
        value,
        kind: isUser ? 'text' : 'concealed',
      });
    } else {
      const name = asText(lf.name);
      fields.push({
        label: name || asText(lf.designation) || 'Field',
        value,
        kind: guessKind(name),
      });
    }
  }

  if (mainAddress !== '') {
    fields.push({
      key: category === 'login' ? 'website' : category === 'server' ? 'url' : undefined,
      label: 'Website',
      value: mainAddress,
      kind: 'url',
    });
  }

  for (const section of asArray(details.sections).map(asObject)) {
    const sectionTitle = asText(section.title) || asText(section.name);
    for (const f of asArray(section.fields).map(asObject)) {
      const read = readSectionValue(asObject(f.value));
      if (!read || read.value === '') continue;
      const fieldTitle = asText(f.title);
      if (read.fileName !== undefined) {
        attachments.push(read.fileName);
        fields.push({
          label: fieldTitle || 'Attachment',
          value: read.value,
          kind: 'text',
          section: sectionTitle,
        });
        continue;
      }
      const id = (asText(f.id) || asText(f.designation)).toLowerCase();
      const key =
        mapKey(fieldMap, id) ?? mapKey(fieldMap, fieldTitle.toLowerCase().replace(/\s+/g, '_'));
      fields.push({
        key,
        label: fieldTitle || asText(f.id) || 'Field',
        value: read.value,
        kind: read.kind,
        section: sectionTitle,
      });
    }
  }

  for (const f of fields) {
    if (f.kind !== 'totp') continue;
    f.value = normalizeOtp(f.value);
    if (category === 'login' && f.key === undefined) f.key = 'otp';
  }

  const notes = asText(details.notesPlain).trim();
  if (notes !== '') {
    fields.push(
      category === 'secure-note'
        ? { key: 'note', label: 'Note', value: notes, kind: 'multiline' }
        : { label: 'Notes', value: notes, kind: 'multiline' },
    );
  }

  const documentFile = asText(asObject(details.documentAttributes).fileName);
  if (documentFile !== '') {
    attachments.push(documentFile);
    fields.push({ label: 'Document File', value: documentFile, kind: 'text' });
  }

  const tags = asArray(overview.tags)
    .map((t) => asText(t).trim())
    .filter((t) => t !== '');
  const favorite = typeof raw.favIndex === 'number' ? raw.favIndex > 0 : Boolean(raw.favorite);

  const plain = buildPlainFromDraft({
    category,
    title,
    fields,
    tags,
    favorite,
    extraUrls: addresses.slice(1),
    createdAt: normalizeTimestamp(raw.createdAt),
    updatedAt: normalizeTimestamp(raw.updatedAt),
  });

  const username =
    fields.find((f) => (f.key === 'username' || f.key === 'emailAddress') && f.value !== '')
      ?.value ??
    fields.find((f) => f.kind === 'email')?.value ??
    '';

  return {
    item: {
      plain,
      category,
      sourceCategory,
      unknownCategory: !known,
      skippedAttachments: attachments,
      dedupeKey: importDedupeKey(title, username, mainAddress),
    },
  };
}

const decoder = new TextDecoder('utf-8', { fatal: true });

export function parseOnePux(bytes: Uint8Array): SourceOutput {
  const data = readZipFile(bytes, ['export.data', 'export.data.json']);
  if (data === null) throw new Error(MISSING_EXPORT_DATA);
  let root: unknown;
  try {
    root = JSON.parse(decoder.decode(data));
  } catch {
    throw new Error(BAD_EXPORT_JSON);
  }
  const groups: SourceOutput['groups'] = [];
  const byId = new Map<string, SourceOutput['groups'][number]>();
  const warnings: string[] = [];
  let unnamed = 0;
  for (const account of asArray(asObject(root).accounts).map(asObject)) {
    for (const vault of asArray(account.vaults).map(asObject)) {
      const attrs = asObject(vault.attrs);
      const sourceId = asText(attrs.uuid) || `vault-${unnamed++}`;
      const name = asText(attrs.name).trim() || 'Imported Vault';
      let group = byId.get(sourceId);
      if (!group) {
        group = { sourceId, name, items: [] };
        byId.set(sourceId, group);
        groups.push(group);
      }
      for (const raw of asArray(vault.items)) {
        if (isObject(raw) && raw.state === 'trashed') continue;
        try {
          group.items.push({ ...convertItem(raw).item, sourceVaultId: sourceId });
        } catch (e) {
          const message = e instanceof Error && e.message ? e.message : 'unknown error';
          warnings.push(`Skipped an item in "${name}": ${message}`);
        }
      }
    }
  }
  return { groups, warnings };
}
