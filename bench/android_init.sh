#!/usr/bin/env bash
# `mivra android init` of 200 distros against the local build service on
# loopback: wall time per distro, requests per connection and peak memory,
# side by side with the same runs when the service closes the connection
# after every answer (so every request needs a fresh TLS connection).
# The CPU time of mivra and of the service while answering (its process and
# the HTTPS server it runs) shows which of the two the wall time measures.
#
# Usage: bench/android_init.sh [build dir] ; RUNS=5 DISTROS=200 by default.
set -euo pipefail
build_dir="$(cd "${1:-build}" && pwd)"
runs="${RUNS:-5}"
distros="${DISTROS:-200}"
mivra="$build_dir/mivra"
service="$build_dir/mivra-sample-service"
game="$(cd "$(dirname "$0")/.." && pwd)/tests/support/fixtures/sample_game.json"
for tool in "$mivra" "$service"; do
  [ -x "$tool" ] || { echo "missing $tool: run make build first" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/mivra-bench-XXXXXX")"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill -TERM "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

# CPU time in seconds (user + system) that a process and its children still
# running have used so far (ended children that were waited for not included).
process_tree_cpu() {
  python3 - "$1" <<'PY'
import os, sys
def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []
def ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime
    except OSError:
        return 0
todo, total = [int(sys.argv[1])], 0
while todo:
    pid = todo.pop()
    total += ticks(pid)
    todo += children(pid)
print(total / os.sysconf("SC_CLK_TCK"))
PY
}

# One scenario: prints "<label> <median s> <median s/distro> <max RSS KB> <requests> <connections>
# <median mivra CPU s> <service CPU s per run>".
scenario() {
  local label="$1"; shift
  local state="$work/$label.state" out="$work/$label.service"
  rm -f "$state"
  "$service" --data "$game" --port 0 --quiet --state-dir "$work/service-state" \
    --distros "$distros" --state-file "$state" "$@" >"$out" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 600); do [ -s "$state" ] && break; sleep 0.1; done
  [ -s "$state" ] || { cat "$out" >&2; echo "service did not start" >&2; exit 1; }

  local home="$work/$label.home" data="$work/$label.data"
  mkdir -p "$home" "$data"
  export HOME="$home" SSL_CERT_FILE="$(field "$state" ca_file)"
  unset SSL_CERT_DIR MIVRA_PROFILE MIVRA_CONFIG_FILE https_proxy HTTPS_PROXY all_proxy ALL_PROXY
  "$mivra" configure --game-id "$(field "$state" game_id)" --build-key "$(field "$state" build_key)" \
    --endpoint "$(field "$state" endpoint)" >/dev/null

  local times="$work/$label.times"
  : >"$times"
  local service_cpu_before service_cpu_after
  service_cpu_before="$(process_tree_cpu "$service_pid")"
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -f "%e %M %U %S" -a -o "$times" "$mivra" android init --data-dir "$data" >/dev/null
  done
  service_cpu_after="$(process_tree_cpu "$service_pid")"
  kill -TERM "$service_pid"; wait "$service_pid" || true; service_pid=""
  local stats
  stats="$(grep '^requests=' "$out")"
  python3 - "$label" "$times" "$distros" "$runs" "$stats" "$service_cpu_before" "$service_cpu_after" <<'PY'
import statistics, sys
label, times, distros, runs, stats = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
service_cpu = (float(sys.argv[7]) - float(sys.argv[6])) / runs
rows = [line.split() for line in open(times) if line.strip() and line[0].isdigit()]
wall = [float(r[0]) for r in rows]
rss = [int(r[1]) for r in rows]
cpu = [float(r[2]) + float(r[3]) for r in rows]
fields = dict(kv.split("=") for kv in stats.split())
requests, connections = int(fields["requests"]) // runs, int(fields["connections"]) // runs
median = statistics.median(wall)
print(f"{label} {median:.3f} {median / distros * 1000:.2f} {max(rss)} {requests} {connections}"
      f" {statistics.median(cpu):.3f} {service_cpu:.3f}")
PY
}

echo "android init, $distros distros, $runs runs per scenario (medians)"
keep="$(scenario keepalive)"
fresh="$(scenario fresh --close-connections)"
python3 - "$keep" "$fresh" <<'PY'
import sys
rows = [line.split() for line in sys.argv[1:]]
print(f"{'scenario':<12}{'wall s':>9}{'ms/distro':>11}{'peak RSS MB':>13}{'requests':>10}{'conns':>7}{'req/conn':>10}"
      f"{'mivra CPU s':>13}{'service CPU s':>15}")
for label, wall, per, rss, req, conn, cpu, service_cpu in rows:
    print(f"{label:<12}{float(wall):>9.3f}{float(per):>11.2f}{int(rss)/1024:>13.1f}{int(req):>10}{int(conn):>7}{int(req)/int(conn):>10.1f}"
          f"{float(cpu):>13.3f}{float(service_cpu):>15.3f}")
print("(mivra CPU: median per run; service CPU: per run, the service and its HTTPS server together)")
print(f"fresh connection per request / one kept-alive connection: {float(rows[1][1]) / float(rows[0][1]):.2f}x wall time")
PY
