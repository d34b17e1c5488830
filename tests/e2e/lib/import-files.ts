// Export files in the exporters' own layouts for the import dialog's browser tests and benchmark.
import { fixture } from '../../../web/testing/import-fixtures';
import { buildZip } from '../../../web/testing/zip-writer';

export const BITWARDEN_HEADER =
  'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp';

/** A Bitwarden CSV of logins spread over three folders, some with quoted multi-line notes. */
export function bitwardenCsv(rows: number, tag = 'Site'): string {
  const lines = [BITWARDEN_HEADER];
  for (let i = 0; i < rows; i++) {
    const folder = ['Work', 'Personal', 'Finance'][i % 3];
    const notes = i % 4 === 0 ? `"Line one of ${i}, with a comma\nline two"` : '';
    lines.push(
      `${folder},,login,${tag} ${i},${notes},,0,https://site${i}.example.com/login,user${i}@example.org,pw-${i}-secret,`,
    );
  }
  return lines.join('\n') + '\n';
}

/** A .1pux with one vault of the given logins, as 1Password's unencrypted export lays it out. */
export function onePux(vaultName: string, titles: string[]): Uint8Array {
  const items = titles.map((title, i) => ({
    uuid: `item-${i}`,
    favIndex: 0,
    createdAt: 1_700_000_000,
    updatedAt: 1_700_000_000,
    state: 'active',
    categoryUuid: '001',
    overview: {
      title,
      url: `https://${title.toLowerCase().replace(/\W+/g, '')}.example.com`,
      tags: [],
    },
    details: {
      loginFields: [
        {
          value: `user${i}`,
          name: 'username',
          fieldType: 'T',
          designation: 'username',
        },
        {
          value: `pw-${i}`,
          name: 'password',
          fieldType: 'P',
          designation: 'password',
        },
      ],
      sections: [],
    },
  }));
  const data = JSON.stringify({
    accounts: [
      {
        attrs: { name: 'Ada' },
        vaults: [{ attrs: { uuid: 'v1', name: vaultName }, items }],
      },
    ],
  });
  return buildZip([{ name: 'export.data', data }]);
}

export const CSV_FIXTURES = {
  'bitwarden-csv': () => fixture('bitwarden.csv'),
  'lastpass-csv': () => fixture('lastpass.csv'),
  'generic-csv': () => fixture('generic.csv'),
};

/** The first bytes of a PNG image: what a wrong pick from the downloads folder looks like. */
export const PNG_BYTES = new Uint8Array([
  0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 0, 1,
]);
