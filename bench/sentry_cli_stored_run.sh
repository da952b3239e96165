#!/usr/bin/env bash
# upload-symbols with sentry-cli already stored: how long mivra spends of its
# own (start, options, the SHA-256 check of the ~11 MB stored executable,
# starting the child) on top of sentry-cli itself.
#
# Measured side by side with hyperfine: A runs mivra, B runs the same
# sentry-cli command line directly. Both fail fast at the same point (the
# Sentry address refuses connections), so median(A) - median(B) is mivra's
# share. The download base refuses connections too: a run that tried to fetch
# the tool would fail differently and print a download line (checked below).
# On a busy machine the wall times swing; the CPU-time difference is steadier.
#
# Usage: bench/sentry_cli_stored_run [BUILD_DIR]   (needs a test build and the
# npm test tools: scripts/install-deps)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
mivra="$build_dir/mivra"
cli="$root/.tools/node_modules/@sentry/cli-linux-x64/bin/sentry-cli"
if [ ! -x "$cli" ]; then echo "skipped: $cli is not installed (scripts/install-deps)"; exit 0; fi
if ! grep -q 'define MIVRA_TEST_OVERRIDES 1' "$build_dir/generated/core/config/settings.hpp"; then
  echo "skipped: needs a test build (MIVRA_TEST_OVERRIDES=ON)"; exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/mivra-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
stored="$work/home/.mivra/oss/sentry-cli/2.31.2/sentry-cli-Linux-x86_64"
mkdir -p "$(dirname "$stored")" "$work/symbols"
cp "$cli" "$stored"
chmod 0755 "$stored"
token="$(printf 'b%.0s' $(seq 64))"
export HOME="$work/home"
export MIVRA_TEST_SENTRY_SERVER="http://127.0.0.1:1"
export MIVRA_TEST_SENTRY_CLI_DOWNLOAD_BASE="http://127.0.0.1:1"
cd "$work"

mivra_cmd="$mivra android upload-symbols --project bench --auth-token $token --symbols $work/symbols"
direct_cmd="$stored --url $MIVRA_TEST_SENTRY_SERVER debug-files upload --org sentry --project bench --auth-token $token $work/symbols"

if $mivra_cmd 2>/dev/null | grep -q 'download sentry-cli'; then
  echo "FAIL: a run with a stored sentry-cli tried to download it"; exit 1
fi

hyperfine -N -i --warmup 5 --runs 60 --style basic --export-json "$work/result.json" \
  -n mivra "$mivra_cmd" -n sentry-cli "$direct_cmd" >/dev/null 2>&1

/usr/bin/time -f '%M' -o "$work/rss" $mivra_cmd >/dev/null 2>&1 || true
peak_kb="$(tail -1 "$work/rss")"

python3 - "$work/result.json" "$stored" "$peak_kb" <<'PY'
import json, os, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
a, b = r["mivra"], r["sentry-cli"]
ma, mb = a["median"] * 1000, b["median"] * 1000
size = os.path.getsize(sys.argv[2]) / 1e6
print(f"stored sentry-cli: {size:.1f} MB, no download request")
print(f"median mivra upload-symbols run: {ma:.2f} ms   (peak memory of mivra: {sys.argv[3]} KB)")
print(f"median sentry-cli run alone:     {mb:.2f} ms")
print(f"mivra's own time (difference):   {ma - mb:.2f} ms   (ratio {ma / mb:.2f}x; budget 20 ms)")
# CPU time (user + system, means over the runs) is steadier than wall time on
# a busy machine; it counts mivra and sentry-cli alike, so the difference is
# mivra's own CPU time.
ca = (a["user"] + a["system"]) * 1000
cb = (b["user"] + b["system"]) * 1000
print(f"mivra's own CPU time (difference of user+system means): {ca - cb:.2f} ms")
PY
