// Vault engine benchmarks in Node (client-side work only):
//   - rankBySearch of a two-word query over 10,000 items (goal: at most 16 ms, one frame);
//   - detectDuplicates of 10,000 imported items against 10,000 existing (goal: at most 100 ms);
//   - merging an incremental sync of 10 changed items into a state of 10,000 (goal: at most 50 ms).
// Run: cd web && npx vitest bench --run --config ../bench/vault.vitest.config.ts
import { bench, describe } from 'vitest';
import {
  encryptVaultName,
  generateUserKeyset,
  generateVaultKey,
  ready,
  serializeEnvelope,
  wrapVaultKey,
} from '../web/crypto';
import type { ItemRecord, SyncResponse } from '../web/api';
import { newItemFromTemplate, type ItemPlaintext } from '../web/vault/catalog';
import { encryptPlain } from '../web/vault/codec';
import { emptyVaultData } from '../web/vault/model';
import { dedupeKeyOfPlain, detectDuplicates, rankBySearch, refFromPlain } from '../web/vault/search';
import { mergeSyncResponse } from '../web/vault/sync';

const N = 10_000;
const categories = ['login', 'credit-card', 'bank-account', 'secure-note', 'identity', 'server'];

function plainFor(i: number): ItemPlaintext {
  const id = categories[i % categories.length];
  const p = newItemFromTemplate(id, `Site ${i} ${['Mail', 'Bank', 'Shop', 'Cloud'][i % 4]}`);
  for (const s of p.sections) {
    for (const f of s.fields) {
      if (f.key === 'username') f.value = `user${i}@example.org`;
      else if (f.key === 'website' || f.key === 'url') f.value = `https://www.site${i}.example.com/login`;
      else if (f.key === 'number' || f.key === 'accountNumber') f.value = `4111 1111 ${String(i).padStart(4, '0')} 1234`;
      else if (f.key === 'note') f.value = `Notes for item ${i}, with some words to search through`;
      else if (f.key === 'password') f.value = `pw-${i}`;
      else if (f.key === 'firstName') f.value = `Ann${i}`;
    }
  }
  p.tags = i % 3 === 0 ? ['work'] : [];
  return p;
}

const items = Array.from({ length: N }, (_, i) => ({ id: `i${i}`, plain: plainFor(i) }));
const refs = items.map((it) => refFromPlain(it.id, it.plain));
const imported = Array.from({ length: N }, (_, i) => {
  const plain = plainFor(i * 2);
  return { dedupeKey: dedupeKeyOfPlain(plain), plain };
});

// Search entries are cached per record, as they are while a user types into the search box;
// the first bench warms that cache, the second measures a query over fresh records.
describe('search and duplicates over 10,000 items', () => {
  bench('rankBySearch, two words (warm)', () => {
    rankBySearch(items, 'site 1234', (x) => x.plain);
  });
  bench(
    'rankBySearch, two words (cold records)',
    () => {
      const fresh = items.map((x) => ({ ...x, plain: { ...x.plain } }));
      rankBySearch(fresh, 'mail user12', (x) => x.plain);
    },
    { iterations: 10, time: 0 },
  );
  bench('detectDuplicates, 10,000 imported vs 10,000 existing', () => {
    detectDuplicates(imported, refs);
  });
});

await ready();
const keyset = await generateUserKeyset();
const vaultKey = await generateVaultKey();
const vaultId = 'vault-1';
const vaultRecord = {
  id: vaultId,
  position: 0,
  revision: 1,
  nameCt: await encryptVaultName('Personal', vaultKey, vaultId),
  keyWrapped: serializeEnvelope(await wrapVaultKey(vaultKey, keyset.userKey)),
};

async function itemRecord(i: number, version: number): Promise<ItemRecord> {
  const id = `item-${i}`;
  return {
    id,
    vaultId,
    category: 'login',
    contentCt: await encryptPlain(plainFor(i), vaultKey, id, vaultId),
    version,
    revision: version,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    deletedAt: null,
  };
}

const full: SyncResponse = { revision: 1, vaults: [vaultRecord], items: [], orgs: [] };
for (let i = 0; i < N; i++) full.items.push(await itemRecord(i, 1));
const state = await mergeSyncResponse(emptyVaultData(), full, keyset);
const changes: SyncResponse = { revision: 2, vaults: [], items: [], orgs: [] };
for (let i = 0; i < 10; i++) changes.items.push(await itemRecord(i * 997, 2));

describe('sync merge', () => {
  bench('incremental sync: 10 changed items into 10,000', async () => {
    await mergeSyncResponse(state, changes, keyset);
  });
  bench(
    'full sync merge: 10,000 items (decrypt and build)',
    async () => {
      await mergeSyncResponse(emptyVaultData(), full, keyset);
    },
    { iterations: 5, time: 0 },
  );
});
