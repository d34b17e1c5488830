#!/usr/bin/env bash
# Service benchmarks: POST /v1/sync of 10,000 items from since 0 (one at a time, then 16 at
# once), GET /v1/account under 64 keep-alive clients (wrk), and the resident memory of the process
# with that data and load.
# Usage: bench/server-bench.sh [sync runs] [load seconds]. Figures go to bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-21}
SECONDS_LOAD=${2:-15}
BIN=${QUILLOX_SERVER_BIN:-$PWD/build/quillox-server}
DATA=$(mktemp -d /tmp/quillox-bench-XXXXXX)
LOG=$DATA.log
PID=
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null; rm -rf "$DATA" "$LOG"; }
trap cleanup EXIT

start() {
  : > "$LOG"
  "$BIN" --listen 127.0.0.1:0 --data-dir "$DATA" >"$LOG" 2>&1 &
  PID=$!
  for _ in $(seq 1 200); do
    PORT=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$LOG" | grep -o '[0-9]*$' || true)
    [ -n "$PORT" ] && break
    sleep 0.05
  done
  [ -n "$PORT" ] || { echo "server did not start"; cat "$LOG"; exit 1; }
  BASE=http://127.0.0.1:$PORT/v1
}
json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }

start
KEY=$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')
PK=$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')
SALT=$(head -c 16 /dev/urandom | base64)
REG=$(curl -sf -X POST "$BASE/auth/register" -H 'Content-Type: application/json' -d "{\"email\":\"bench@example.test\",\"kdfParams\":{\"algorithm\":\"argon2id\",\"memory\":65536,\"iterations\":3,\"parallelism\":1,\"salt\":\"$SALT\"},\"authKey\":\"$KEY\",\"encryptedKeyset\":\"{}\",\"keysetFormat\":1,\"deviceName\":\"bench\",\"platform\":\"web\",\"encPublicKey\":\"$PK\",\"signPublicKey\":\"$PK\"}")
TOKEN=$(echo "$REG" | json "['accessToken']")
VAULT=$(curl -sf -X POST "$BASE/vaults" -H "Authorization: Bearer $TOKEN" -d '{"nameCt":"bench","keyWrapped":"k","position":0}' | json "['id']")
USER_ID=$(curl -sf "$BASE/account" -H "Authorization: Bearer $TOKEN" | json "['id']")

# 10,000 items of about 1 KiB of ciphertext each, written straight into the store in one
# transaction (the service is stopped meanwhile), each with its own revision as if created
# one by one.
kill "$PID"; wait "$PID" 2>/dev/null || true; PID=
python3 - "$DATA/quillox.db" "$VAULT" "$USER_ID" <<'PY'
import base64, os, sqlite3, sys, time
db, vault, user = sys.argv[1:4]
con = sqlite3.connect(db)
now = int(time.time() * 1000)
rows = []
for i in range(10000):
    ct = '{"v":1,"alg":"xchacha20poly1305","n":"%s","ct":"%s"}' % (
        base64.urlsafe_b64encode(os.urandom(24)).decode().rstrip('='),
        base64.urlsafe_b64encode(os.urandom(900)).decode().rstrip('='))
    rows.append((base64.urlsafe_b64encode(os.urandom(16)).decode().rstrip('='), vault, 'login', ct, 1, 2 + i, now, now))
with con:
    con.executemany('INSERT INTO items (id, vault_id, category, content_ct, version, revision, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?)', rows)
    con.execute('UPDATE users SET revision = ? WHERE id = ?', (1 + len(rows), user))
con.close()
PY
start

echo "== POST /v1/sync since 0 (10,000 items), $RUNS runs"
times=()
cpu() { awk '{print $14 + $15}' /proc/$PID/stat; }
cpu_before=$(cpu)
for _ in $(seq 1 "$RUNS"); do
  t=$(curl -s -o /tmp/quillox-bench-sync.json -w '%{time_starttransfer} %{time_total} %{size_download}' -X POST "$BASE/sync" -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -d '{"since":0,"orgCursors":{}}')
  times+=("$t")
done
cpu_after=$(cpu)
echo "service CPU time per sync: $(( (cpu_after - cpu_before) * 1000 / $(getconf CLK_TCK) / RUNS )) ms (user + system, independent of other load)"
count=$(json "['items'].__len__()" < /tmp/quillox-bench-sync.json); rm -f /tmp/quillox-bench-sync.json
printf '%s\n' "${times[@]}" | python3 -c "
import sys, statistics
rows=[l.split() for l in sys.stdin if l.strip()]
first=[float(r[0])*1000 for r in rows]; total=[float(r[1])*1000 for r in rows]
print(f'items: $count, body: {int(rows[0][2])/1e6:.1f} MB')
print(f'first byte: median {statistics.median(first):.0f} ms (min {min(first):.0f}, max {max(first):.0f})')
print(f'complete:   median {statistics.median(total):.0f} ms (min {min(total):.0f}, max {max(total):.0f})')"

if [ -x /usr/bin/chromium ] && [ -d web/node_modules/playwright-core ]; then
  echo "== Chromium: the bare full sync request (fetch, then the body read and parsed), 7 runs"
  BASE=$BASE TOKEN=$TOKEN node --input-type=module -e '
    import { chromium } from "./web/node_modules/playwright-core/index.mjs";
    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
    const page = await browser.newPage();
    await page.goto(process.env.BASE + "/health");
    const runs = [];
    for (let i = 0; i < 7; i++) {
      runs.push(await page.evaluate(async (token) => {
        const t0 = performance.now();
        const res = await fetch("/v1/sync", { method: "POST", headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" }, body: "{\"since\":0,\"orgCursors\":{}}" });
        const text = await res.text();
        const t1 = performance.now();
        const items = JSON.parse(text).items.length;
        return { request: t1 - t0, parse: performance.now() - t1, items };
      }, process.env.TOKEN));
    }
    await browser.close();
    const med = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
    console.log(`items: ${runs[0].items}; request and body: median ${med(runs.map((r) => r.request)).toFixed(0)} ms (min ${Math.min(...runs.map((r) => r.request)).toFixed(0)}); JSON.parse: median ${med(runs.map((r) => r.parse)).toFixed(0)} ms`);
  '
fi

echo "== 16 concurrent POST /v1/sync since 0 (10,000 items each), resident memory"
rss() { awk '/VmRSS/ {print $2}' /proc/$PID/status; }
rss_before=$(rss)
peak=$rss_before
syncs=()
for _ in $(seq 1 16); do
  curl -s -o /dev/null -X POST "$BASE/sync" -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -d '{"since":0,"orgCursors":{}}' &
  syncs+=($!)
done
running() { for p in "${syncs[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done; return 1; }
while running; do
  r=$(rss); if [ "$r" -gt "$peak" ]; then peak=$r; fi
  sleep 0.01
done
wait "${syncs[@]}"
echo "RSS before: $((rss_before / 1024)) MB, highest during: $((peak / 1024)) MB, rise: $(((peak - rss_before) / 1024)) MB"

echo "== GET /v1/account, 64 keep-alive connections, ${SECONDS_LOAD}s"
wrk -t2 -c64 -d"${SECONDS_LOAD}s" --latency -H "Authorization: Bearer $TOKEN" "$BASE/account" | grep -E 'Requests/sec|50%|99%|Non-2xx|Socket errors|requests in'

echo "== memory"
grep -E 'VmRSS|VmHWM' /proc/$PID/status
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
