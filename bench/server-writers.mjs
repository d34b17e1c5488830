// Durable item creations per second: one writer against eight concurrent writers (eight
// accounts, each on a keep-alive connection of its own, each creating items one after another),
// on the SQLite store and on PostgreSQL (a throwaway cluster from scripts/pg-test-cluster with
// fsync turned back on). Several builds of the service can be measured in one run, interleaved
// round by round, so that they see the same machine load.
//
// Usage: node bench/server-writers.mjs [seconds=10] [--rounds 2] [--stores sqlite,postgresql]
//          [--bins name=path,name=path] [--out FILE]
// Without --bins: QUILLOX_SERVER_BIN or build/quillox-server. Raw figures go to bench/results/.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, rmSync, writeFileSync, openSync, closeSync, readFileSync } from "node:fs";
import { tmpdir, loadavg } from "node:os";
import { join, resolve, dirname } from "node:path";
import { randomBytes } from "node:crypto";
import http from "node:http";

const ROOT = resolve(import.meta.dirname, "..");
const WRITERS = 8;

const b64url = (n) => randomBytes(n).toString("base64url");

function parseArgs(argv) {
  const o = {
    seconds: 10,
    rounds: 2,
    stores: ["sqlite", "postgresql"],
    bins: null,
    out: join(ROOT, "bench/results/server-writers.json"),
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => argv[++i];
    if (a === "--rounds") o.rounds = Number(v());
    else if (a === "--stores") o.stores = v().split(",");
    else if (a === "--bins")
      o.bins = v()
        .split(",")
        .map((s) => {
          const [name, path] = s.split("=");
          return { name, path: resolve(path) };
        });
    else if (a === "--out") o.out = resolve(v());
    else if (/^\d+(\.\d+)?$/.test(a)) o.seconds = Number(a);
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.bins)
    o.bins = [{ name: "service", path: process.env.QUILLOX_SERVER_BIN ?? join(ROOT, "build/quillox-server") }];
  return o;
}

function send(port, agent, method, path, body, token) {
  return new Promise((res) => {
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const headers = {};
    if (payload !== undefined) {
      headers["content-type"] = "application/json";
      headers["content-length"] = Buffer.byteLength(payload);
    }
    if (token) headers.authorization = `Bearer ${token}`;
    const conn = agent instanceof http.Agent ? { agent } : { agent: false, localAddress: agent?.localAddress };
    const req = http.request({ host: "127.0.0.1", port, method, path, headers, ...conn }, (r) => {
      const chunks = [];
      r.on("data", (c) => chunks.push(c));
      r.on("end", () => res({ status: r.statusCode, text: Buffer.concat(chunks).toString() }));
      r.on("error", (e) => res({ status: 0, text: String(e) }));
    });
    req.on("error", (e) => res({ status: 0, text: String(e) }));
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

async function must(p, what) {
  const r = await p;
  if (r.status !== 200) throw new Error(`${what}: ${r.status} ${r.text.slice(0, 300)}`);
  return JSON.parse(r.text);
}

function startServer(bin, dataDir, database) {
  const args = ["--listen", "127.0.0.1:0", "--data-dir", dataDir];
  if (database) args.push("--database", database);
  const logFile = `${dataDir}.log`;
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
    child.on("exit", (code, sig) => rej(new Error(`quillox-server exited (${code ?? sig}) before listening`)));
  });
  const exited = new Promise((res) => child.on("exit", () => res()));
  return { child, ready, exited };
}

// An account with one vault, signed up from a loopback address of its own (the service limits
// sign-ups per address).
async function account(port, k) {
  const from = { localAddress: `127.0.9.${k + 1}` };
  const reg = await must(
    send(port, from, "POST", "/v1/auth/register", {
      email: `writer-${k}-${process.pid}-${b64url(4)}@bench.test`,
      kdfParams: { algorithm: "argon2id", memory: 65536, iterations: 3, parallelism: 1, salt: randomBytes(16).toString("base64") },
      authKey: b64url(32),
      encryptedKeyset: "{}",
      keysetFormat: 1,
      deviceName: "bench",
      platform: "web",
    }),
    "register",
  );
  const token = reg.accessToken;
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const vault = await must(send(port, agent, "POST", "/v1/vaults", { nameCt: "w", keyWrapped: "k", position: 0 }, token), "vault");
  return { token, agent, vault: vault.id };
}

// Where the CPU goes: the service's own time, the database server's (PostgreSQL backends, by
// name), this load generator's, and the machine's idle time, all from /proc (clock ticks).
const TICK_MS = 10;
function ticksOf(pid) {
  try {
    const f = readFileSync(`/proc/${pid}/stat`, "utf8");
    const rest = f.slice(f.lastIndexOf(")") + 2).split(" ");
    return Number(rest[11]) + Number(rest[12]); // utime, stime
  } catch {
    return 0;
  }
}
function postgresTicks() {
  let t = 0;
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readFileSync(`/proc/${d}/comm`, "utf8").trim() === "postgres") t += ticksOf(d);
    } catch {}
  }
  return t;
}
function cpuSnapshot(pid) {
  const [cpu] = readFileSync("/proc/stat", "utf8").split("\n");
  const f = cpu.trim().split(/\s+/).slice(1).map(Number);
  const u = process.cpuUsage();
  return {
    service: ticksOf(pid) * TICK_MS,
    database: postgresTicks() * TICK_MS,
    client: (u.user + u.system) / 1000,
    idle: (f[3] + f[4]) * TICK_MS,
    total: f.slice(0, 8).reduce((a, b) => a + b, 0) * TICK_MS,
  };
}
function cpuPerWrite(before, after, writes) {
  const per = (k) => (after[k] - before[k]) / writes;
  return {
    serviceMs: per("service"),
    databaseMs: per("database"),
    clientMs: per("client"),
    idleShare: (after.idle - before.idle) / (after.total - before.total),
  };
}

// Each writer creates items one after another for `ms`; returns creations, errors and latencies.
async function measure(port, accounts, ms, pid) {
  const cpu0 = pid ? cpuSnapshot(pid) : null;
  const content = JSON.stringify({ v: 1, alg: "xchacha20poly1305", n: b64url(24), ct: b64url(900) });
  const until = performance.now() + ms;
  const lat = [];
  let errors = 0;
  const t0 = performance.now();
  await Promise.all(
    accounts.map(async (a) => {
      while (performance.now() < until) {
        const s = performance.now();
        const r = await send(port, a.agent, "POST", "/v1/items", { vaultId: a.vault, category: "login", contentCt: content }, a.token);
        if (r.status === 200) lat.push(performance.now() - s);
        else errors++;
      }
    }),
  );
  const seconds = (performance.now() - t0) / 1000;
  const cpu = pid ? cpuPerWrite(cpu0, cpuSnapshot(pid), lat.length) : null;
  lat.sort((x, y) => x - y);
  return { rate: lat.length / seconds, creates: lat.length, errors, p50: lat[Math.floor(lat.length / 2)] ?? NaN, seconds, cpu };
}

async function runOne(store, bin, seconds) {
  const work = mkdtempSync(join(tmpdir(), `quillox-writers-${store}-`));
  const dataDir = join(work, "data");
  mkdirSync(dataDir);
  const pgDir = join(tmpdir(), `quillox-writers-pg-${process.pid}-${b64url(6)}`);
  let database = null;
  let server = null;
  try {
    if (store === "postgresql") {
      database = execFileSync(join(ROOT, "scripts/pg-test-cluster"), ["start", pgDir], { encoding: "utf8" }).trim();
      // The test cluster trades durability for speed; SQLite here flushes every commit.
      const version = readdirSync("/usr/lib/postgresql").sort((a, b) => Number(a) - Number(b)).pop();
      const psql = `/usr/lib/postgresql/${version}/bin/psql`;
      for (const sql of ["ALTER SYSTEM SET fsync = on", "ALTER SYSTEM SET full_page_writes = on", "SELECT pg_reload_conf()"])
        execFileSync(psql, [database, "-qAtc", sql], { stdio: ["ignore", "ignore", "inherit"] });
    }
    server = startServer(bin, dataDir, database);
    const port = await server.ready;
    const accounts = [];
    for (let k = 0; k < WRITERS; k++) accounts.push(await account(port, k));
    await measure(port, accounts, 500); // warm-up: connections, prepared statements
    const one = await measure(port, accounts.slice(0, 1), seconds * 1000, server.child.pid);
    const eight = await measure(port, accounts, seconds * 1000, server.child.pid);
    for (const a of accounts) a.agent.destroy();
    return { one, eight, ratio: eight.rate / one.rate };
  } finally {
    if (server && server.child.exitCode === null && server.child.signalCode === null) {
      server.child.kill("SIGKILL");
      await server.exited;
    }
    if (database) execFileSync(join(ROOT, "scripts/pg-test-cluster"), ["stop", pgDir], { stdio: "inherit" });
    rmSync(work, { recursive: true, force: true });
  }
}

const opts = parseArgs(process.argv.slice(2));
const results = [];
let failed = false;
for (let round = 0; round < opts.rounds; round++) {
  // Alternate the order of the builds from round to round.
  const bins = round % 2 ? [...opts.bins].reverse() : opts.bins;
  for (const store of opts.stores) {
    for (const b of bins) {
      const load = loadavg()[0];
      const r = await runOne(store, b.path, opts.seconds);
      const row = { round, store, build: b.name, load, ...r, at: new Date().toISOString() };
      results.push(row);
      if (r.one.errors || r.eight.errors) failed = true;
      console.log(
        `${store.padEnd(10)} ${b.name.padEnd(10)} 1 writer ${r.one.rate.toFixed(0)}/s (p50 ${r.one.p50.toFixed(1)} ms), ` +
          `8 writers ${r.eight.rate.toFixed(0)}/s (p50 ${r.eight.p50.toFixed(1)} ms): ${r.ratio.toFixed(2)}x; ` +
          `errors ${r.one.errors + r.eight.errors}; load ${load.toFixed(1)}`,
      );
      for (const [name, m] of [["1 writer", r.one], ["8 writers", r.eight]])
        console.log(
          `  ${name.padEnd(9)} CPU per write: service ${m.cpu.serviceMs.toFixed(3)} ms, database ${m.cpu.databaseMs.toFixed(3)} ms, ` +
            `load generator ${m.cpu.clientMs.toFixed(3)} ms; machine idle ${(m.cpu.idleShare * 100).toFixed(0)}%`,
        );
    }
  }
}
mkdirSync(dirname(opts.out), { recursive: true });
writeFileSync(opts.out, JSON.stringify(results, null, 2));
if (failed) {
  console.log("some creations failed");
  process.exit(1);
}
