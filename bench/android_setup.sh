#!/usr/bin/env bash
# `mivra android setup --distro gamma --data-dir D` on a copy of the newer-layout
# sample project (no universal link): median wall time of the whole process
# (hyperfine, beside /bin/true) and peak memory.
set -euo pipefail
build_dir="$(cd "${1:-build}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${RUNS:-50}"
mivra="$build_dir/mivra"
service="$build_dir/mivra-sample-service"
for tool in "$mivra" "$service"; do
  [ -x "$tool" ] || { echo "missing $tool: run make build first" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (make deps)"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/mivra-bench-XXXXXX")"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill -TERM "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

"$service" --data "$root/tests/support/fixtures/sample_game.json" --port 0 --quiet \
  --state-dir "$work/service-state" --state-file "$work/state" >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 600); do [ -s "$work/state" ] && break; sleep 0.1; done
[ -s "$work/state" ] || { cat "$work/service.log" >&2; exit 1; }

export HOME="$work/home" SSL_CERT_FILE="$(field "$work/state" ca_file)"
unset SSL_CERT_DIR MIVRA_PROFILE MIVRA_CONFIG_FILE MIVRA_DATA_DIR
mkdir -p "$HOME" "$work/data"
"$mivra" configure --game-id "$(field "$work/state" game_id)" --build-key "$(field "$work/state" build_key)" \
  --endpoint "$(field "$work/state" endpoint)" >/dev/null
"$mivra" android init --data-dir "$work/data" --distros gamma >/dev/null
cp -r "$root/examples/android-newer" "$work/project"
cd "$work/project"

hyperfine -N --warmup 5 --runs "$runs" --style none --export-json "$work/times.json" \
  -n true /bin/true -n setup "$mivra android setup --distro gamma --data-dir $work/data" >/dev/null 2>&1
peak=$( { /usr/bin/time -f '%M' "$mivra" android setup --distro gamma --data-dir "$work/data" >/dev/null; } 2>&1 | tail -n 1)
python3 - "$work/times.json" "$peak" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t, s = r["true"]["median"], r["setup"]["median"]
print(f"android setup: median {s*1000:.2f} ms ({s/t:.1f}x /bin/true at {t*1000:.2f} ms); "
      f"peak RSS {int(sys.argv[2])/1024:.1f} MB")
PY
