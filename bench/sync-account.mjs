// An account whose full sync is large, made fast: registered with placeholder keys through the
// service (nothing in it is ever decrypted; the benchmarks time the transfer of the answer), then
// its items written straight into the SQLite store while the service is stopped, as
// bench/server-bench.sh does. Each item carries about 1.4 KB of ciphertext-shaped text.
import { execFileSync } from 'node:child_process';

const b64 = (n) => Buffer.from(crypto.getRandomValues(new Uint8Array(n))).toString('base64url');

/** Registers `email` with one empty vault; the service must be running at `origin`. */
export async function registerBareAccount(origin, email) {
  const post = async (path, body, token) => {
    const res = await fetch(origin + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
    return res.json();
  };
  const reg = await post('/v1/auth/register', {
    email,
    kdfParams: { algorithm: 'argon2id', memory: 65536, iterations: 3, parallelism: 1, salt: Buffer.from(b64(16), 'base64url').toString('base64') },
    authKey: b64(32),
    encryptedKeyset: '{}',
    keysetFormat: 1,
    deviceName: 'bench',
    platform: 'web',
    encPublicKey: b64(32),
    signPublicKey: b64(32),
  });
  const token = reg.accessToken;
  const vault = await post('/v1/vaults', { nameCt: 'bench', keyWrapped: 'k', position: 0 }, token);
  const account = await (await fetch(`${origin}/v1/account`, { headers: { Authorization: `Bearer ${token}` } })).json();
  return { token, vaultId: vault.id, userId: account.id };
}

/** Writes `items` items into the vault, in the store at `dbPath` (the service stopped). */
export function insertItems(dbPath, vaultId, userId, items) {
  execFileSync('python3', ['-', dbPath, vaultId, userId, String(items)], {
    input: `
import base64, os, sqlite3, sys, time
db, vault, user, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
con = sqlite3.connect(db)
now = int(time.time() * 1000)
u = lambda k: base64.urlsafe_b64encode(os.urandom(k)).decode().rstrip('=')
rows = [(u(16), vault, 'login', '{"v":1,"alg":"xchacha20poly1305","n":"%s","ct":"%s"}' % (u(24), u(900)), 1, 2 + i, now, now) for i in range(n)]
with con:
    con.executemany('INSERT INTO items (id, vault_id, category, content_ct, version, revision, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?)', rows)
    con.execute('UPDATE users SET revision = ? WHERE id = ?', (1 + n, user))
con.close()
`,
  });
}
