// Service under load: many concurrent keep-alive clients for a fixed time, against the SQLite
// store and against PostgreSQL (a throwaway cluster from scripts/pg-test-cluster), with a mix of
// delta syncs, item updates (some deliberately racing on shared items), creates and reads.
// Afterwards every acknowledged write is read back. Anything but the intended 409s on shared
// items fails the run.
//
// Usage: node bench/server-load.mjs [seconds=60] [--stores sqlite,postgresql] [--clients 200]
//          [--users 40] [--workers 2] [--pg-fsync on|off] [--out FILE]
// QUILLOX_SERVER_BIN overrides build/quillox-server. Raw figures go to bench/results/.
import { spawn, execFileSync } from "node:child_process";
import {
  mkdtempSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
  openSync,
  closeSync,
} from "node:fs";
import { tmpdir, loadavg } from "node:os";
import { join, resolve, dirname } from "node:path";
import { randomBytes } from "node:crypto";
import http from "node:http";
import { monitorEventLoopDelay } from "node:perf_hooks";
import {
  Worker,
  isMainThread,
  parentPort,
  workerData,
} from "node:worker_threads";

const ROOT = resolve(import.meta.dirname, "..");

// --- HTTP ------------------------------------------------------------------------------------

// One request over `agent` (a keep-alive agent; false for a fresh connection; or
// {localAddress}: seeding spreads sign-ups and sign-ins over loopback addresses, as the service
// limits both per address). Resolves with status, text and the time to the last byte. Transport
// failures resolve too (status 0), so a dropped connection is counted instead of ending the loop.
function send(port, agent, method, path, body, token, extra = {}) {
  return new Promise((res) => {
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const headers = { ...extra };
    if (payload !== undefined) {
      headers["content-type"] = "application/json";
      headers["content-length"] = Buffer.byteLength(payload);
    }
    if (token) headers.authorization = `Bearer ${token}`;
    const t0 = performance.now();
    const conn =
      agent instanceof http.Agent
        ? { agent }
        : {
            agent: false,
            ...(agent ? { localAddress: agent.localAddress } : {}),
          };
    const req = http.request(
      { host: "127.0.0.1", port, method, path, headers, ...conn },
      (r) => {
        const chunks = [];
        r.on("data", (c) => chunks.push(c));
        r.on("end", () =>
          res({
            status: r.statusCode,
            text: Buffer.concat(chunks).toString("utf8"),
            ms: performance.now() - t0,
          }),
        );
        r.on("error", (e) =>
          res({
            status: 0,
            text: e.code ?? e.message,
            ms: performance.now() - t0,
          }),
        );
      },
    );
    req.on("error", (e) =>
      res({ status: 0, text: e.code ?? e.message, ms: performance.now() - t0 }),
    );
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

function parse(r) {
  try {
    return JSON.parse(r.text);
  } catch {
    return null;
  }
}

const b64url = (n) => randomBytes(n).toString("base64url");

// An item envelope of about 1 KiB of ciphertext. The nonce slot carries a marker unique to the
// write, so a read-back can tell which write it sees.
function envelope(marker, ct) {
  const n = (marker + "A".repeat(32)).slice(0, 32);
  return `{"v":1,"alg":"xchacha20poly1305","n":"${n}","ct":"${ct}"}`;
}

// --- worker: the client loops ----------------------------------------------------------------

const MIX = [
  ["sync", 30],
  ["account", 12],
  ["item_get", 15],
  ["item_list", 3],
  ["update_own", 22],
  ["update_shared", 12],
  ["create", 6],
];
// A device's first request is a full sync (since 0); the rest are deltas since its cursor.
const KINDS = ["sync_full", ...MIX.map(([k]) => k)];

// Each thread's performance.now() counts from its own start, so the threads agree on the run's
// start and end through this one.
const clock = () => performance.timeOrigin + performance.now();

async function runWorker({ port, clients, durationMs, startAt }) {
  const lat = Object.fromEntries(KINDS.map((k) => [k, []]));
  const errors = {}; // "kind status code" -> count
  const samples = []; // first failures, for the report
  const intended = { update_shared_409: 0 };
  const acked = new Map(); // itemId -> {version, revision, vaultId, content}
  const perSecond = []; // requests completed in each second of the run
  const ok = Object.fromEntries(KINDS.map((k) => [k, 0]));
  let sockets = 0;
  const total = MIX.reduce((s, [, w]) => s + w, 0);

  const fail = (kind, status, code, detail) => {
    const key = `${kind} ${status} ${code}`;
    errors[key] = (errors[key] ?? 0) + 1;
    if (samples.length < 20)
      samples.push({
        kind,
        status,
        code,
        detail: String(detail).slice(0, 300),
      });
  };
  const ack = (item, content) => {
    const a = acked.get(item.id);
    if (!a || item.version > a.version)
      acked.set(item.id, {
        version: item.version,
        revision: item.revision,
        vaultId: item.vaultId,
        content,
      });
  };

  async function client(c) {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const origCreate = agent.createConnection.bind(agent);
    agent.createConnection = (...a) => {
      sockets++;
      return origCreate(...a);
    };
    const ct = b64url(1040);
    const own = c.own.map((id) => ({ id, version: 1 }));
    const shared = new Map(c.shared.map((id) => [id, 1]));
    const sharedIds = [...shared.keys()];
    const ownVersion = new Map(own.map((o) => [o.id, o]));
    let cursor = 0;
    let seq = 0;
    let first = true;
    while (clock() < startAt + durationMs) {
      let kind;
      if (first) {
        kind = "sync_full";
        first = false;
      } else {
        let x = Math.random() * total;
        for (const [k, w] of MIX)
          if ((x -= w) < 0) {
            kind = k;
            break;
          }
      }
      let r;
      if (kind === "sync" || kind === "sync_full") {
        const since = cursor;
        r = await send(
          port,
          agent,
          "POST",
          "/v1/sync",
          { since, orgCursors: {} },
          c.token,
        );
        if (r.status === 200) {
          const b = parse(r);
          if (!b || typeof b.revision !== "number")
            fail(kind, 200, "unreadable_answer", r.text);
          else {
            if (b.revision < since)
              fail(
                kind,
                200,
                "revision_went_back",
                `${since} -> ${b.revision}`,
              );
            for (const it of b.items) {
              if (it.revision <= since || it.revision > b.revision)
                fail(
                  kind,
                  200,
                  "item_outside_delta",
                  `since ${since}, answer ${b.revision}, item ${it.revision}`,
                );
              const o = ownVersion.get(it.id);
              if (o && it.version < o.version)
                fail(
                  kind,
                  200,
                  "stale_read",
                  `own item at ${it.version}, acknowledged ${o.version}`,
                );
              if (shared.has(it.id) && it.version > shared.get(it.id))
                shared.set(it.id, it.version);
            }
            cursor = b.revision;
          }
        }
      } else if (kind === "account") {
        r = await send(port, agent, "GET", "/v1/account", undefined, c.token);
      } else if (kind === "item_get") {
        const useOwn = Math.random() < 0.5;
        const id = useOwn
          ? own[(Math.random() * own.length) | 0].id
          : sharedIds[(Math.random() * sharedIds.length) | 0];
        r = await send(
          port,
          agent,
          "GET",
          `/v1/items/${id}`,
          undefined,
          c.token,
        );
        if (r.status === 200 && useOwn) {
          const b = parse(r);
          if (!b || b.version < ownVersion.get(id).version)
            fail(
              kind,
              200,
              "stale_read",
              `own item at ${b?.version}, acknowledged ${ownVersion.get(id).version}`,
            );
        }
      } else if (kind === "item_list") {
        r = await send(
          port,
          agent,
          "GET",
          `/v1/items?vaultId=${c.vaultId}`,
          undefined,
          c.token,
        );
      } else if (kind === "update_own") {
        const o = own[(Math.random() * own.length) | 0];
        const content = envelope(`c${c.index}s${seq++}`, ct);
        r = await send(
          port,
          agent,
          "PUT",
          `/v1/items/${o.id}`,
          { contentCt: content, category: "login" },
          c.token,
          {
            "if-match": String(o.version),
          },
        );
        if (r.status === 200) {
          const b = parse(r);
          if (!b || b.version !== o.version + 1)
            fail(
              kind,
              200,
              "unexpected_version",
              `${o.version} -> ${b?.version}`,
            );
          else {
            o.version = b.version;
            ack(b, content);
          }
        }
      } else if (kind === "update_shared") {
        const id = sharedIds[(Math.random() * sharedIds.length) | 0];
        const content = envelope(`c${c.index}s${seq++}`, ct);
        r = await send(
          port,
          agent,
          "PUT",
          `/v1/items/${id}`,
          { contentCt: content },
          c.token,
          {
            "if-match": String(shared.get(id)),
          },
        );
        if (r.status === 200) {
          const b = parse(r);
          if (!b || b.version !== shared.get(id) + 1)
            fail(
              kind,
              200,
              "unexpected_version",
              `${shared.get(id)} -> ${b?.version}`,
            );
          else {
            shared.set(id, b.version);
            ack(b, content);
          }
        } else if (r.status === 409) {
          // Another device of the same account got there first: the intended conflict. The
          // device takes the service's copy, as the user does when resolving it.
          const b = parse(r);
          if (
            b?.error === "version_conflict" &&
            b.serverItem &&
            b.serverItem.version > shared.get(id)
          ) {
            intended.update_shared_409++;
            shared.set(id, b.serverItem.version);
            r.intended = true;
          } else r.failCode = `${b?.error ?? "unreadable"}_not_newer`;
        }
      } else if (kind === "create") {
        const content = envelope(`c${c.index}s${seq++}`, ct);
        r = await send(
          port,
          agent,
          "POST",
          "/v1/items",
          { vaultId: c.vaultId, category: "login", contentCt: content },
          c.token,
        );
        if (r.status === 200) {
          const b = parse(r);
          if (!b || b.version !== 1 || !b.id)
            fail(kind, 200, "unexpected_record", r.text);
          else {
            const o = { id: b.id, version: 1 };
            own.push(o);
            ownVersion.set(o.id, o);
            ack(b, content);
          }
        }
      }
      // Only answered requests count towards throughput and latency; a failed connection is
      // an error, and the device waits a moment before it tries again.
      if (r.status !== 0) {
        lat[kind].push(r.ms);
        const second = Math.floor((clock() - startAt) / 1000);
        perSecond[second] = (perSecond[second] ?? 0) + 1;
      } else await new Promise((res) => setTimeout(res, 50));
      if (r.status === 200) ok[kind]++;
      if (r.status !== 200 && !r.intended) {
        const code =
          r.status === 0
            ? r.text
            : (r.failCode ?? parse(r)?.error ?? "no_json");
        fail(
          kind,
          r.status,
          code,
          r.status === 0 ? r.text : r.text.slice(0, 300),
        );
      }
    }
    agent.destroy();
  }

  // A late event loop would add its own delay to every latency measured here.
  const loopDelay = monitorEventLoopDelay({ resolution: 10 });
  await new Promise((res) => setTimeout(res, Math.max(0, startAt - clock())));
  loopDelay.enable();
  await Promise.all(clients.map((c) => client(c)));
  loopDelay.disable();
  const elapsed = clock() - startAt;
  return {
    lat: Object.fromEntries(KINDS.map((k) => [k, Float64Array.from(lat[k])])),
    errors,
    samples,
    intended,
    acked: [...acked.entries()],
    sockets,
    perSecond,
    ok,
    elapsed,
    loopDelay: {
      p99: loopDelay.percentile(99) / 1e6,
      max: loopDelay.max / 1e6,
    },
  };
}

if (!isMainThread) {
  parentPort.once("message", async (msg) => {
    const out = await runWorker({ ...workerData, startAt: msg.startAt });
    parentPort.postMessage(out);
  });
  parentPort.postMessage("ready");
}

// --- main: stores, seeding, report -----------------------------------------------------------

function parseArgs(argv) {
  const o = {
    seconds: 60,
    stores: ["sqlite", "postgresql"],
    clients: 200,
    users: 40,
    workers: 2,
    pgFsync: "on",
    out: null,
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => argv[++i];
    if (a === "--stores") o.stores = v().split(",");
    else if (a === "--clients") o.clients = Number(v());
    else if (a === "--users") o.users = Number(v());
    else if (a === "--workers") o.workers = Number(v());
    else if (a === "--pg-fsync") o.pgFsync = v();
    else if (a === "--out") o.out = v();
    else if (/^\d+(\.\d+)?$/.test(a)) o.seconds = Number(a);
    else throw new Error(`unknown argument ${a}`);
  }
  for (const s of o.stores)
    if (!["sqlite", "postgresql"].includes(s))
      throw new Error(`unknown store ${s}`);
  if (!["on", "off"].includes(o.pgFsync))
    throw new Error("--pg-fsync takes on or off");
  if (!(o.clients >= o.users && o.users >= 1 && o.users <= 250))
    throw new Error("need 1 <= users <= 250 and clients >= users");
  return o;
}

// CPU time (user + system, ms) of a process, from /proc; 0 once it is gone.
function cpuMs(pid) {
  try {
    const f = readFileSync(`/proc/${pid}/stat`, "utf8")
      .split(") ")[1]
      .split(" ");
    return ((Number(f[11]) + Number(f[12])) * 1000) / 100;
  } catch {
    return 0;
  }
}
// The postmaster and its children (the backends serving the service's connections).
function pgCpuMs(postmaster) {
  if (!postmaster) return 0;
  let sum = cpuMs(postmaster);
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const f = readFileSync(`/proc/${d}/stat`, "utf8")
        .split(") ")[1]
        .split(" ");
      if (Number(f[1]) === postmaster)
        sum += ((Number(f[11]) + Number(f[12])) * 1000) / 100;
    } catch {
      // the process ended meanwhile
    }
  }
  return sum;
}

function startServer(bin, dataDir, database) {
  const args = ["--listen", "127.0.0.1:0", "--data-dir", dataDir];
  if (database) args.push("--database", database);
  const logFile = join(dataDir, "..", `${dataDir.split("/").pop()}.log`);
  const log = openSync(logFile, "w");
  const child = spawn(bin, args, { stdio: ["ignore", "pipe", log] });
  closeSync(log);
  const ready = new Promise((res, rej) => {
    let out = "";
    child.stdout.on("data", (b) => {
      out += b;
      const m = out.match(/listening on http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) res(Number(m[1]));
    });
    child.on("exit", (code, sig) =>
      rej(
        new Error(
          `quillox-server exited (${code ?? sig}) before listening:\n${readLog(logFile)}`,
        ),
      ),
    );
  });
  const exited = new Promise((res) =>
    child.on("exit", (code, sig) => res({ code, sig })),
  );
  return { child, ready, exited, logFile };
}
const readLog = (f) => {
  try {
    return readFileSync(f, "utf8").split("\n").slice(-40).join("\n");
  } catch {
    return "";
  }
};

async function must(p, what) {
  const r = await p;
  if (r.status !== 200)
    throw new Error(`${what}: ${r.status} ${r.text.slice(0, 300)}`);
  return JSON.parse(r.text);
}

// Runs fn over items with a bounded number in flight.
async function pool(items, limit, fn) {
  let i = 0;
  await Promise.all(
    Array.from({ length: Math.min(limit, items.length) }, async () => {
      while (i < items.length) {
        const k = i++;
        await fn(items[k], k);
      }
    }),
  );
}

const SHARED_ITEMS = 10;
const OWN_ITEMS = 4;

// Accounts, one vault each, items shared by the account's devices and items each device keeps
// to itself, and the extra devices signed in.
async function seed(port, opts) {
  const perUser = Array.from(
    { length: opts.users },
    (_, u) =>
      Math.floor(((u + 1) * opts.clients) / opts.users) -
      Math.floor((u * opts.clients) / opts.users),
  );
  const filler = b64url(1040);
  const users = [];
  await pool([...perUser.keys()], 8, async (u) => {
    const email = `load-${u}-${process.pid}@bench.test`;
    const authKey = b64url(32);
    // Each account signs up and signs in from a loopback address of its own: the service limits
    // sign-ups and sign-ins per client address.
    const signInFrom = {
      localAddress: `127.0.${1 + (u >> 8)}.${(u & 255) + 1}`,
    };
    const reg = await must(
      send(port, signInFrom, "POST", "/v1/auth/register", {
        email,
        kdfParams: {
          algorithm: "argon2id",
          memory: 65536,
          iterations: 3,
          parallelism: 1,
          salt: randomBytes(16).toString("base64"),
        },
        authKey,
        encryptedKeyset:
          '{"v":1,"alg":"xchacha20poly1305","n":"bm9uY2U","ct":"Y3Q"}',
        keysetFormat: 1,
        deviceName: "Load 0",
        platform: "web",
        encPublicKey: b64url(32),
        signPublicKey: b64url(32),
      }),
      "register",
    );
    const vault = await must(
      send(
        port,
        false,
        "POST",
        "/v1/vaults",
        { nameCt: b64url(60), keyWrapped: b64url(72), position: 0 },
        reg.accessToken,
      ),
      "create vault",
    );
    const tokens = [reg.accessToken];
    for (let d = 1; d < perUser[u]; d++) {
      const s = await must(
        send(port, signInFrom, "POST", "/v1/auth/login", {
          email,
          authKey,
          deviceName: `Load ${d}`,
          platform: "web",
        }),
        "login",
      );
      tokens.push(s.accessToken);
    }
    const create = async () =>
      (
        await must(
          send(
            port,
            false,
            "POST",
            "/v1/items",
            {
              vaultId: vault.id,
              category: "login",
              contentCt: envelope("seed", filler),
            },
            reg.accessToken,
          ),
          "seed item",
        )
      ).id;
    const shared = [];
    for (let i = 0; i < SHARED_ITEMS; i++) shared.push(await create());
    const devices = [];
    for (let d = 0; d < tokens.length; d++) {
      const own = [];
      for (let i = 0; i < OWN_ITEMS; i++) own.push(await create());
      devices.push({
        token: tokens[d],
        vaultId: vault.id,
        shared,
        own,
        user: u,
      });
    }
    users[u] = { vaultId: vault.id, token: reg.accessToken, devices };
  });
  const clients = users.flatMap((u) => u.devices);
  clients.forEach((c, i) => (c.index = i));
  return { users, clients };
}

function pct(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
}
function summary(arr) {
  const s = Float64Array.from(arr).sort();
  return {
    count: s.length,
    p50: pct(s, 0.5),
    p95: pct(s, 0.95),
    p99: pct(s, 0.99),
    max: s.length ? s[s.length - 1] : NaN,
  };
}

// Read back everything acknowledged: each item must be held at its highest acknowledged
// version with that write's content. A later version than any acknowledged, or an item
// nobody was told was created, means a write took effect although it was reported failed.
async function readBack(port, users, clients, acked) {
  const lost = [];
  let checked = 0;
  const seeded = new Set(clients.flatMap((c) => [...c.shared, ...c.own]));
  for (const u of users) {
    const list = await must(
      send(
        port,
        false,
        "GET",
        `/v1/items?vaultId=${u.vaultId}`,
        undefined,
        u.token,
      ),
      "read back",
    );
    const held = new Map(list.items.map((it) => [it.id, it]));
    for (const it of list.items) {
      const a = acked.get(it.id);
      if (!a) {
        if (!seeded.has(it.id))
          lost.push(
            `item ${it.id} exists but its creation was never acknowledged`,
          );
        else if (it.version !== 1)
          lost.push(
            `item ${it.id} at version ${it.version}, no update acknowledged`,
          );
        continue;
      }
      checked++;
      if (it.version < a.version || it.revision < a.revision)
        lost.push(
          `item ${it.id} at version ${it.version} (revision ${it.revision}), acknowledged ${a.version} (revision ${a.revision})`,
        );
      else if (it.version > a.version)
        lost.push(
          `item ${it.id} at version ${it.version}, beyond the highest acknowledged ${a.version}`,
        );
      else if (it.contentCt !== a.content)
        lost.push(
          `item ${it.id} version ${it.version} holds other content than acknowledged`,
        );
    }
    for (const id of new Set(u.devices.flatMap((d) => [...d.shared, ...d.own])))
      if (!held.has(id)) lost.push(`seeded item ${id} missing`);
    for (const [id, a] of acked)
      if (a.vaultId === u.vaultId && !held.has(id))
        lost.push(
          `item ${id} acknowledged at version ${a.version} but missing`,
        );
  }
  return { checked, lost };
}

async function runStore(store, opts, bin) {
  const work = mkdtempSync(join(tmpdir(), `quillox-load-${store}-`));
  const dataDir = join(work, "data");
  mkdirSync(dataDir);
  // Beside, not inside, the private work directory: the cluster runs as its own user.
  const pgDir = join(tmpdir(), `quillox-load-pg-${process.pid}-${b64url(6)}`);
  let database = null;
  let postmaster = 0;
  let server = null;
  const failures = [];
  try {
    if (store === "postgresql") {
      database = execFileSync(
        join(ROOT, "scripts/pg-test-cluster"),
        ["start", pgDir],
        { encoding: "utf8" },
      ).trim();
      if (opts.pgFsync === "on") {
        // The test cluster trades durability for speed; SQLite here flushes every commit, so
        // PostgreSQL does too unless asked otherwise, or the comparison would be unfair.
        const version = readdirSync("/usr/lib/postgresql")
          .sort((a, b) => Number(a) - Number(b))
          .pop();
        const psql = `/usr/lib/postgresql/${version}/bin/psql`;
        for (const sql of [
          "ALTER SYSTEM SET fsync = on",
          "ALTER SYSTEM SET full_page_writes = on",
          "SELECT pg_reload_conf()",
        ])
          execFileSync(psql, [database, "-qAtc", sql], {
            stdio: ["ignore", "ignore", "inherit"],
          });
      }
      postmaster = Number(
        readFileSync(join(pgDir, "data/postmaster.pid"), "utf8").split("\n")[0],
      );
    }
    server = startServer(bin, dataDir, database);
    const port = await server.ready;
    const t0 = performance.now();
    const { users, clients } = await seed(port, opts);
    const seedMs = performance.now() - t0;
    process.stdout.write(
      `${store}: seeded ${users.length} accounts, ${clients.length} devices in ${(seedMs / 1000).toFixed(1)} s; running ${opts.seconds} s\n`,
    );

    // The devices are dealt round-robin to the workers; each runs its share of loops on its
    // own event loop, so one busy loop does not delay every client's timing.
    const shares = Array.from({ length: opts.workers }, () => []);
    clients.forEach((c, i) => shares[i % opts.workers].push(c));
    const workers = shares.map(
      (share) =>
        new Worker(new URL(import.meta.url), {
          workerData: { port, clients: share, durationMs: opts.seconds * 1000 },
        }),
    );
    await Promise.all(
      workers.map((w) => new Promise((res) => w.once("message", res))),
    );
    const load0 = loadavg()[0];
    const started = new Date().toISOString();
    const cpu0 = {
      gen: process.cpuUsage(),
      srv: cpuMs(server.child.pid),
      pg: pgCpuMs(postmaster),
    };
    const startAt = clock() + 50;
    const results = await Promise.all(
      workers.map(
        (w) =>
          new Promise((res, rej) => {
            w.once("message", res);
            w.once("error", rej);
            w.postMessage({ startAt });
          }),
      ),
    );
    const wall = Math.max(...results.map((r) => r.elapsed));
    // Whole seconds only: the last one is cut short when the loops stop.
    const perSecond = Array.from({ length: Math.floor(opts.seconds) }, (_, i) =>
      results.reduce((s, r) => s + (r.perSecond[i] ?? 0), 0),
    );
    const secSorted = [...perSecond].sort((a, b) => a - b);
    const genCpu = process.cpuUsage(cpu0.gen);
    const cpu = {
      generator: (genCpu.user + genCpu.system) / 1000,
      server: Math.max(0, cpuMs(server.child.pid) - cpu0.srv),
      postgres: postmaster ? pgCpuMs(postmaster) - cpu0.pg : 0,
    };
    const load1 = loadavg()[0];
    await Promise.all(workers.map((w) => w.terminate()));

    // Merge: latencies, errors, and the highest acknowledged version of every item.
    const byKind = {};
    for (const k of KINDS)
      byKind[k] = results.flatMap((r) => Array.from(r.lat[k]));
    const all = Object.values(byKind).flat();
    const errors = {};
    for (const r of results)
      for (const [k, n] of Object.entries(r.errors))
        errors[k] = (errors[k] ?? 0) + n;
    const samples = results.flatMap((r) => r.samples).slice(0, 20);
    const intended409 = results.reduce(
      (s, r) => s + r.intended.update_shared_409,
      0,
    );
    const acked = new Map();
    for (const r of results)
      for (const [id, a] of r.acked) {
        const b = acked.get(id);
        if (!b || a.version > b.version) acked.set(id, a);
      }

    let checked = 0;
    let lost = [];
    const died =
      server.child.exitCode !== null || server.child.signalCode !== null;
    if (died)
      failures.push(
        `quillox-server died during the run (${server.child.exitCode ?? server.child.signalCode})`,
      );
    else {
      try {
        ({ checked, lost } = await readBack(port, users, clients, acked));
      } catch (e) {
        failures.push(`read back failed: ${e.message}`);
      }
      server.child.kill("SIGTERM");
      const exit = await server.exited;
      if (exit.code !== 0)
        failures.push(
          `quillox-server ended with ${exit.code ?? exit.sig} on SIGTERM`,
        );
    }

    const errorCount = Object.values(errors).reduce((s, n) => s + n, 0);
    if (errorCount) failures.push(`${errorCount} failed requests`);
    if (lost.length)
      failures.push(
        `${lost.length} acknowledged writes not read back as acknowledged`,
      );
    const kinds = Object.fromEntries(
      KINDS.map((k) => [
        k,
        { ...summary(byKind[k]), ok: results.reduce((s, r) => s + r.ok[k], 0) },
      ]),
    );
    const committed =
      kinds.update_own.ok + kinds.update_shared.ok + kinds.create.ok;
    return {
      store,
      started,
      seconds: wall / 1000,
      clients: clients.length,
      accounts: users.length,
      connections: results.reduce((s, r) => s + r.sockets, 0),
      requests: all.length,
      rps: all.length / (wall / 1000),
      writesPerSecond: committed / (wall / 1000),
      perSecond: {
        min: secSorted[0],
        median: secSorted[secSorted.length >> 1],
        max: secSorted.at(-1),
        series: perSecond,
      },
      overall: summary(all),
      kinds,
      intended409,
      errors,
      samples,
      acknowledgedItems: acked.size,
      checked,
      lost: lost.slice(0, 50),
      lostCount: lost.length,
      cpu,
      generatorLoopDelay: {
        p99: Math.max(...results.map((r) => r.loopDelay.p99)),
        max: Math.max(...results.map((r) => r.loopDelay.max)),
      },
      loadavg: [load0, load1],
      pgFsync: store === "postgresql" ? opts.pgFsync : undefined,
      failures,
      log: failures.length ? readLog(server.logFile) : undefined,
    };
  } finally {
    if (
      server &&
      server.child.exitCode === null &&
      server.child.signalCode === null
    ) {
      server.child.kill("SIGKILL");
      await server.exited;
    }
    if (database)
      execFileSync(join(ROOT, "scripts/pg-test-cluster"), ["stop", pgDir], {
        stdio: "inherit",
      });
    rmSync(work, { recursive: true, force: true });
  }
}

function printResult(r) {
  const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : "–");
  const cores = (ms) => (ms / 1000 / r.seconds).toFixed(2);
  console.log(
    `\n== ${r.store}${r.pgFsync ? ` (fsync ${r.pgFsync})` : ""}: ${r.clients} clients on ${r.connections} connections, ${r.accounts} accounts, ${r.seconds.toFixed(1)} s`,
  );
  console.log(
    `requests ${r.requests}, ${r.rps.toFixed(0)} req/s; latency ms p50 ${f(r.overall.p50)}, p95 ${f(r.overall.p95)}, p99 ${f(r.overall.p99)}, max ${f(r.overall.max)}`,
  );
  console.log(
    `requests per second over the run: min ${r.perSecond.min}, median ${r.perSecond.median}, max ${r.perSecond.max}; committed writes ${r.writesPerSecond.toFixed(0)}/s`,
  );
  console.log("kind            count      p50      p95      p99      max");
  for (const [k, s] of Object.entries(r.kinds))
    console.log(
      `${k.padEnd(14)} ${String(s.count).padStart(6)} ${f(s.p50).padStart(8)} ${f(s.p95).padStart(8)} ${f(s.p99).padStart(8)} ${f(s.max).padStart(8)}`,
    );
  console.log(
    `intended 409 (racing updates of shared items): ${r.intended409}`,
  );
  const errs = Object.entries(r.errors);
  console.log(
    `errors: ${errs.length ? errs.map(([k, n]) => `${k} ×${n}`).join(", ") : "none"}`,
  );
  for (const s of r.samples.slice(0, 5))
    console.log(`  e.g. ${s.kind} → ${s.status} ${s.code}: ${s.detail}`);
  console.log(
    `read back: ${r.checked} items checked against ${r.acknowledgedItems} acknowledged, ${r.lostCount} not as acknowledged`,
  );
  for (const l of r.lost.slice(0, 5)) console.log(`  ${l}`);
  console.log(
    `CPU (cores busy on average): service ${cores(r.cpu.server)}, PostgreSQL ${cores(r.cpu.postgres)}, load generator ${cores(r.cpu.generator)} (event loop delay p99 ${f(r.generatorLoopDelay.p99)} ms, max ${f(r.generatorLoopDelay.max)} ms); load average ${r.loadavg.map((x) => x.toFixed(1)).join(" → ")}`,
  );
  if (r.log) console.log(`service log (tail):\n${r.log}`);
}

if (isMainThread) {
  const opts = parseArgs(process.argv.slice(2));
  const bin =
    process.env.QUILLOX_SERVER_BIN ?? join(ROOT, "build/quillox-server");
  const results = [];
  let status = 0;
  for (const store of opts.stores) {
    try {
      const r = await runStore(store, opts, bin);
      printResult(r);
      results.push(r);
      if (r.failures.length) {
        console.log(`FAILED (${store}): ${r.failures.join("; ")}`);
        status = 1;
      }
    } catch (e) {
      console.log(`FAILED (${store}): ${e.stack ?? e}`);
      status = 1;
    }
  }
  const sq = results.find((r) => r.store === "sqlite");
  const pg = results.find((r) => r.store === "postgresql");
  if (sq && pg) {
    const ratio = Math.max(sq.rps, pg.rps) / Math.min(sq.rps, pg.rps);
    console.log(
      `\nthroughput: SQLite ${sq.rps.toFixed(0)} req/s, PostgreSQL ${pg.rps.toFixed(0)} req/s, ratio ${ratio.toFixed(2)}× (goal: within 2×: ${ratio <= 2 ? "met" : "not met"})`,
    );
  }
  const out = opts.out ?? join(ROOT, "bench/results/server-load.json");
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(
    out,
    JSON.stringify({ date: new Date().toISOString(), opts, results }, null, 1),
  );
  process.exit(status);
}
