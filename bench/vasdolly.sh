#!/usr/bin/env bash
# gen-variant and get-variant on a large signed APK (500 MiB by default).
# Prints the medians of several runs measured side by side with hyperfine:
# gen-variant against `cp` of the same file plus one JVM start of the channel
# tool, get-variant against that JVM start alone, and the peak memory of the
# java process while stamping.
#
# Usage: bench/vasdolly.sh [build-dir]   (VASDOLLY_BENCH_MIB, BENCH_RUNS to adjust)
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
mivra="$build_dir/mivra"
jar="$build_dir/vasdolly/VasDolly.jar"
size_mib=${VASDOLLY_BENCH_MIB:-500}
runs=${BENCH_RUNS:-7}

for tool in java keytool apksigner python3 hyperfine /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "vasdolly bench: skipped, $tool is not available"
    exit 0
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mivra-bench-vasdolly.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/tmp"
cd "$work"

echo "vasdolly bench: building a ${size_mib} MiB APK signed with v2 and v3"
python3 - unsigned.apk "$size_mib" <<'PY'
import os, sys, zipfile
path, mib = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w") as z:
    z.writestr("AndroidManifest.xml", '<manifest package="com.example.game"/>\n')
    z.writestr("classes.dex", b"dex\n035\0" * 64)
    chunk = os.urandom(1 << 20)
    with z.open(zipfile.ZipInfo("assets/data.bin", (2024, 1, 1, 0, 0, 0)), "w") as f:
        for _ in range(mib):
            f.write(chunk)
PY
python3 - small.apk <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("AndroidManifest.xml", '<manifest package="com.example.game"/>\n')
PY
keytool -genkeypair -keystore bench.p12 -storetype PKCS12 -storepass bench-pass \
  -keypass bench-pass -alias game -keyalg RSA -keysize 2048 -dname "CN=mivra bench" \
  -validity 30 >/dev/null 2>&1
apksigner sign --ks bench.p12 --ks-pass pass:bench-pass --min-sdk-version 24 \
  --v4-signing-enabled false --out app.apk unsigned.apk
rm unsigned.apk
"$mivra" android gen-variant --variant alpha --apk app.apk --output out >/dev/null

export TMPDIR="$work/tmp"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json times.json \
  -n cp "cp app.apk out/copy.apk" \
  -n jvm-start "java -jar '$jar' get -c small.apk" \
  -n gen-variant "'$mivra' android gen-variant --variant alpha --apk app.apk --output out" \
  -n get-variant "'$mivra' android get-variant --apk out/alpha_app.apk" >/dev/null

# Peak resident memory of java stamping the APK, run directly (median of the runs).
peaks=()
for _ in $(seq "$runs"); do
  peaks+=("$(/usr/bin/time -f %M java -jar "$jar" put -c variant=alpha app.apk out/direct.apk 2>&1 >/dev/null | tail -1)")
done

python3 - times.json "$size_mib" "${peaks[@]}" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
mib = sys.argv[2]
peaks = sorted(int(p) for p in sys.argv[3:])
med = {name: statistics.median(r["times"]) for name, r in results.items()}
baseline = med["cp"] + med["jvm-start"]
print(f"vasdolly bench ({mib} MiB APK, median of {len(results['cp']['times'])} runs):")
for name in ("cp", "jvm-start", "gen-variant", "get-variant"):
    print(f"  {name:12s} {med[name] * 1000:9.1f} ms")
print(f"  gen-variant / (cp + jvm-start) = {med['gen-variant'] / baseline:.2f}")
print(f"  get-variant / jvm-start        = {med['get-variant'] / med['jvm-start']:.2f}")
print(f"  java peak RSS while stamping: median {statistics.median(peaks) / 1024:.1f} MiB,"
      f" max {peaks[-1] / 1024:.1f} MiB")
PY
