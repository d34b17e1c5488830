// Page driven by bench/crypto-bench.mjs. Each scenario runs in a freshly loaded page, so the
// library, its WebAssembly heap and the JIT start cold, as they do when the app opens.
import {
  aeadDecrypt,
  aeadEncrypt,
  bytesToUtf8,
  decryptItemRecord,
  decryptItemRecords,
  deriveMasterKey,
  deserializeEnvelope,
  fromBase64Url,
  getSodium,
  ready,
  serializeEnvelope,
  toBase64Url,
  utf8ToBytes,
  warmUpKdf,
  type KdfParams,
} from "../../web/crypto/index";

const params = (salt: Uint8Array): KdfParams => ({
  alg: "argon2id13",
  opsLimit: 3,
  memLimit: 67108864,
  salt: toBase64Url(salt),
});

async function kdfFirstCall(): Promise<{ readyMs: number; deriveMs: number }> {
  const t0 = performance.now();
  await ready();
  const t1 = performance.now();
  await deriveMasterKey(
    "correct horse battery staple",
    "bench@example.com",
    params(new Uint8Array(16).fill(1)),
  );
  const t2 = performance.now();
  return { readyMs: t1 - t0, deriveMs: t2 - t1 };
}

/** As the sign-in screen does it: warm up while the user types, then derive. */
async function kdfAfterWarmUp(): Promise<{
  warmUpMs: number;
  deriveMs: number;
}> {
  const t0 = performance.now();
  await warmUpKdf();
  const t1 = performance.now();
  await deriveMasterKey(
    "correct horse battery staple",
    "bench@example.com",
    params(new Uint8Array(16).fill(2)),
  );
  return { warmUpMs: t1 - t0, deriveMs: performance.now() - t1 };
}

async function kdfWarm(runs: number): Promise<number[]> {
  await ready();
  const out: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    await deriveMasterKey(
      "correct horse battery staple",
      "bench@example.com",
      params(new Uint8Array(16).fill(i)),
    );
    out.push(performance.now() - t);
  }
  return out;
}

/** A 1 KiB item record as the vault engine stores it. */
function itemRecord(i: number): string {
  const base = {
    title: `Item ${i}`,
    category: "login",
    fields: [{ id: "password", value: "x" }],
    notes: "",
  };
  const filler = 1024 - JSON.stringify(base).length;
  return JSON.stringify({ ...base, notes: "n".repeat(Math.max(0, filler)) });
}

const key = new Uint8Array(32).fill(7);
const ad = utf8ToBytes("ryn.item.v1|5:vault|4:item");
let corpus: string[] = [];

async function prepareEnvelopes(count: number): Promise<number> {
  await ready();
  corpus = [];
  for (let i = 0; i < count; i++) {
    corpus.push(
      serializeEnvelope(await aeadEncrypt(key, utf8ToBytes(itemRecord(i)), ad)),
    );
  }
  return utf8ToBytes(itemRecord(0)).length;
}

async function decryptAll(): Promise<number> {
  const t = performance.now();
  let n = 0;
  for (const text of corpus) {
    const record = JSON.parse(
      bytesToUtf8(await aeadDecrypt(key, deserializeEnvelope(text), ad)),
    ) as { title: string };
    if (record.title) n++;
  }
  const ms = performance.now() - t;
  if (n !== corpus.length) throw new Error("decryption mismatch");
  return ms;
}

/** As the vault engine opens items: `decryptItemRecord` per item, awaited one by one. */
async function decryptRecords(): Promise<number> {
  const t = performance.now();
  let n = 0;
  for (const text of corpus) {
    const record = await decryptItemRecord<{ title: string }>(text, key, "item", "vault");
    if (record.title) n++;
  }
  const ms = performance.now() - t;
  if (n !== corpus.length) throw new Error("decryption mismatch");
  return ms;
}

/** The same items through the batch call, which waits once for the whole vault. */
async function decryptBatch(): Promise<number> {
  const t = performance.now();
  const results = await decryptItemRecords<{ title: string }>(
    corpus.map((contentCt) => ({ contentCt, itemId: "item", vaultId: "vault" })),
    key,
  );
  let n = 0;
  for (const r of results) if (r.ok && r.record.title) n++;
  const ms = performance.now() - t;
  if (n !== corpus.length) throw new Error("decryption mismatch");
  return ms;
}

/** The same loop with the library's own base64 decoder and a synchronous call, for comparison. */
async function decryptAllLibraryDecoder(): Promise<number> {
  const s = getSodium();
  const t = performance.now();
  for (const text of corpus) {
    const env = deserializeEnvelope(text);
    const nonce = s.from_base64(env.n, s.base64_variants.URLSAFE_NO_PADDING);
    const ct = s.from_base64(env.ct, s.base64_variants.URLSAFE_NO_PADDING);
    JSON.parse(
      bytesToUtf8(
        s.crypto_aead_xchacha20poly1305_ietf_decrypt(null, ct, ad, nonce, key),
      ),
    );
  }
  return performance.now() - t;
}

/** Where the time of decryptAll goes, stage by stage over the whole corpus. */
async function decryptBreakdown(): Promise<Record<string, number>> {
  const s = getSodium();
  let t = performance.now();
  const envs = corpus.map((text) => deserializeEnvelope(text));
  const parseEnvelope = performance.now() - t;
  t = performance.now();
  const decoded = envs.map((e) => [fromBase64Url(e.n), fromBase64Url(e.ct)]);
  const base64 = performance.now() - t;
  t = performance.now();
  const plain = decoded.map(([n, ct]) =>
    s.crypto_aead_xchacha20poly1305_ietf_decrypt(null, ct, ad, n, key),
  );
  const decrypt = performance.now() - t;
  t = performance.now();
  plain.forEach((p) => JSON.parse(bytesToUtf8(p)));
  const utf8AndJson = performance.now() - t;
  t = performance.now();
  for (const e of envs) await aeadDecrypt(key, e, ad);
  const aeadDecryptCalls = performance.now() - t;
  return { parseEnvelope, base64, decrypt, utf8AndJson, aeadDecryptCalls };
}

/**
 * Runs a scenario between two marks posted to the serving script, which reads the CPU time
 * the browser's processes have used at each.
 */
async function withMarks(name: "decryptRecords" | "decryptBatch"): Promise<number> {
  const scenario = name === "decryptRecords" ? decryptRecords : decryptBatch;
  await fetch("/mark/begin", { method: "POST" });
  const ms = await scenario();
  await fetch("/mark/end", { method: "POST" });
  return ms;
}

Object.assign(window, {
  bench: {
    withMarks,
    kdfFirstCall,
    kdfAfterWarmUp,
    kdfWarm,
    prepareEnvelopes,
    decryptAll,
    decryptRecords,
    decryptBatch,
    decryptAllLibraryDecoder,
    decryptBreakdown,
  },
});
(window as unknown as { benchReady: boolean }).benchReady = true;
