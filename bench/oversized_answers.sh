#!/usr/bin/env bash
# Peak memory of `mivra android list-distros` when the build service answers
# with 1 GB (length announced, and streamed without a length), or fails with
# a 500 whose JSON message is 1 GB long, next to a normal answer. The answers
# are refused once past the 64 MiB limit, so memory stays near its normal
# figure. Prints the median wall time and median peak RSS of RUNS runs each.
#
# Usage: bench/oversized_answers.sh [build dir] ; RUNS=5 by default.
set -euo pipefail
build_dir="$(cd "${1:-build}" && pwd)"
runs="${RUNS:-5}"
mivra="$build_dir/mivra"
server="$(cd "$(dirname "$0")/.." && pwd)/tools/sample_service/https_server.py"
[ -x "$mivra" ] || { echo "missing $mivra: run make build first" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/mivra-bench-XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -addext "basicConstraints=critical,CA:TRUE" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
gib=$((1 << 30))
cat >"$work/routes.json" <<JSON
{
  "/normal/v1/build/distros?platform=android":
    {"status": 200, "body": "{\"distros\":[{\"distro\":\"alpha\",\"description\":\"Alpha\"}]}"},
  "/announced/v1/build/distros?platform=android":
    {"status": 200, "generate": {"prefix": "{\"distros\":[", "fill": "{},", "count": $((gib / 3)), "suffix": "{}]}"}},
  "/streamed/v1/build/distros?platform=android":
    {"status": 200, "generate": {"prefix": "{\"distros\":[", "fill": "{},", "count": $((gib / 3)), "suffix": "{}]}", "length": false}},
  "/message/v1/build/distros?platform=android":
    {"status": 500, "generate": {"prefix": "{\"error\":\"e\",\"message\":\"", "fill": "m", "count": $gib, "suffix": "\"}", "length": false}}
}
JSON
: >"$work/requests.log"
python3 "$server" --routes "$work/routes.json" --log "$work/requests.log" --port-file "$work/port" \
  --cert "$work/cert.pem" --key "$work/key.pem" &
server_pid=$!
for _ in $(seq 1 300); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"

export HOME="$work/home" SSL_CERT_FILE="$work/cert.pem"
unset SSL_CERT_DIR MIVRA_PROFILE MIVRA_CONFIG_FILE https_proxy HTTPS_PROXY all_proxy ALL_PROXY
mkdir -p "$HOME"

printf '%-10s %10s %14s  %s\n' answer "median s" "median max RSS" "outcome"
for label in normal announced streamed message; do
  "$mivra" configure --game-id 1001 --build-key bench --endpoint "https://127.0.0.1:$port/$label" >/dev/null
  times="$work/$label.times"
  : >"$times"
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -f "%e %M" -a -o "$times" "$mivra" android list-distros >/dev/null 2>"$work/$label.err" || true
  done
  python3 - "$label" "$times" "$work/$label.err" <<'PY'
import statistics, sys
label, times, err = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [line.split() for line in open(times) if line.strip() and line[0].isdigit()]
wall = statistics.median(float(r[0]) for r in rows)
rss = statistics.median(int(r[1]) for r in rows)
outcome = open(err).read().strip() or "ok"
print(f"{label:<10} {wall:10.2f} {rss / 1024:11.1f} MiB  {outcome[:110]}")
PY
done
