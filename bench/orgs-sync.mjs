// Service benchmark: a full sync (empty cursors) for a member of 3 organisations that hold 50
// shared vaults with 10,000 items in all. Starts the real quillox-server on a fresh data
// directory, fills it over the API, then times POST /v1/sync.
// Usage: node bench/orgs-sync.mjs [runs]   (QUILLOX_SERVER_BIN overrides build/quillox-server)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { randomBytes } from 'node:crypto';

const BIN = process.env.QUILLOX_SERVER_BIN ?? resolve(import.meta.dirname, '../build/quillox-server');
const RUNS = Number(process.argv[2] ?? 30);
const ORGS = 3, VAULTS = 50, ITEMS = 10_000;

const b64url = (n) => randomBytes(n).toString('base64url');
const dataDir = mkdtempSync(join(tmpdir(), 'quillox-bench-orgs-'));
const child = spawn(BIN, ['--listen', '127.0.0.1:0', '--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
const base = await new Promise((res, rej) => {
  let out = '';
  child.stdout.on('data', (b) => {
    out += b;
    const m = out.match(/listening on (http:\/\/\S+)/);
    if (m) res(m[1]);
  });
  child.on('exit', (code) => rej(new Error(`server exited with ${code}`)));
});

async function call(method, path, body, token) {
  const headers = { 'content-type': 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  const r = await fetch(base + '/v1' + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await r.text();
  if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

let n = 0;
async function register(prefix) {
  const email = `${prefix}-${process.pid}-${n++}@bench.test`;
  const s = await call('POST', '/auth/register', {
    email,
    kdfParams: { algorithm: 'argon2id', memory: 65536, iterations: 3, parallelism: 1, salt: randomBytes(16).toString('base64') },
    authKey: b64url(32),
    encryptedKeyset: '{"v":1,"alg":"xchacha20poly1305","n":"bm9uY2U","ct":"Y3Q"}',
    keysetFormat: 1,
    deviceName: 'Bench',
    platform: 'web',
    encPublicKey: b64url(32),
    signPublicKey: b64url(32),
  });
  return { email, token: s.accessToken };
}

try {
  const member = await register('member');
  const content = b64url(600); // about the size of a typical encrypted login
  let vaultsMade = 0, itemsMade = 0;
  for (let o = 0; o < ORGS; o++) {
    const owner = await register('owner');
    const org = await call('POST', '/orgs', { name: `Org ${o}`, type: 'company', recoveryPublicKey: b64url(32) }, owner.token);
    const invite = await call('POST', `/orgs/${org.id}/invitations`, { email: member.email, role: 'member' }, owner.token);
    await call('POST', '/invitations/accept', { token: invite.inviteUrl.split('#')[1] }, member.token);
    const members = await call('GET', `/orgs/${org.id}/members`, undefined, owner.token);
    const memberId = members.members.find((m) => m.email === member.email).userId;
    const vaultsHere = Math.round((VAULTS * (o + 1)) / ORGS) - vaultsMade;
    for (let v = 0; v < vaultsHere; v++) {
      const vault = await call('POST', `/orgs/${org.id}/vaults`, { nameCt: b64url(60), keySealed: b64url(80), recoveryKeySealed: b64url(80) }, owner.token);
      await call('PUT', `/vaults/${vault.id}/grants`, { userId: memberId, permission: 'write', keySealed: b64url(80) }, owner.token);
      vaultsMade++;
      const itemsHere = Math.round((ITEMS * vaultsMade) / VAULTS) - itemsMade;
      const batch = [];
      for (let i = 0; i < itemsHere; i++) batch.push(call('POST', '/items', { vaultId: vault.id, category: 'login', contentCt: content }, owner.token));
      await Promise.all(batch);
      itemsMade += itemsHere;
    }
  }

  // CPU time the server spends, from /proc (ticks of 10 ms): on a busy machine wall time
  // mostly measures the wait for a core.
  const cpuTicks = () => {
    const f = readFileSync(`/proc/${child.pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(f[11]) + Number(f[12]);
  };
  const times = [];
  let ticks = 0;
  let bytes = 0, items = 0;
  for (let r = 0; r < RUNS + 3; r++) {
    const c0 = cpuTicks();
    const t0 = performance.now();
    const res = await fetch(base + '/v1/sync', {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${member.token}` },
      body: JSON.stringify({ since: 0, orgCursors: {} }),
    });
    const text = await res.text();
    const t1 = performance.now();
    if (!res.ok) throw new Error(`sync: ${res.status}`);
    if (r >= 3) {
      // the first runs warm caches
      times.push(t1 - t0);
      ticks += cpuTicks() - c0;
    }
    bytes = text.length;
    items = JSON.parse(text).orgs.reduce((s, e) => s + e.items.length, 0);
  }
  times.sort((a, b) => a - b);
  const pct = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(1);
  console.log(`orgs sync: ${ORGS} orgs, ${VAULTS} vaults, ${items} items, ${(bytes / 1e6).toFixed(1)} MB answer`);
  console.log(`orgs sync: median ${pct(0.5)} ms, p95 ${pct(0.95)} ms, min ${times[0].toFixed(1)} ms over ${times.length} runs (budget 200 ms)`);
  console.log(`orgs sync: server CPU ${((ticks * 10) / times.length).toFixed(1)} ms per sync`);
  if (items !== ITEMS) throw new Error(`expected ${ITEMS} items, got ${items}`);
} finally {
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  rmSync(dataDir, { recursive: true, force: true });
}
