#!/usr/bin/env bash
# Many variants of one APK in one run (`gen-variant --variants-file`),
# measured side by side with hyperfine (medians of BENCH_RUNS runs), with
# the peak memory of whole runs from GNU time.
#
#   plain file system (this folder's, ext4 here), a VARIANTS_BENCH_MIB APK
#   (500 MiB of random data, v2 and v3), VARIANTS_COUNT variants (20):
#     baseline     VARIANTS_COUNT x (`cp` of the APK + `sync` of that copy):
#                  what the copies alone cost, safely on the disk
#     jvm-start    one start of the channel tool (`java -jar VasDolly.jar
#                  get -c` on an APK of one entry)
#     batch        mivra android gen-variant --variants-file
#     singles      VARIANTS_COUNT runs of mivra android gen-variant --variant
#     target: batch <= 1.05 x baseline + jvm-start
#   the same on a cloning file system (XFS with reflink in a loop-mounted
#   image; needs root and a kernel that allows the mount, else skipped):
#     target: batch <= 3 s in all
#   a BIG_APK_MIB APK (2560 MiB), one variant:
#     baseline     cp + sync + one JVM start
#     gen-variant  mivra android gen-variant --variant
#     target: gen-variant <= 1.1 x baseline
#   peak memory (GNU time: the largest process of the run, java or mivra):
#     target: <= 100 MiB whatever the APK size and the number of variants;
#     mivra's own is measured with a stand-in java that does nothing.
#
# The channel tool that mivra's stands beside is not run here: its figures
# are the issue's (20 channels of a 500 MiB APK: 142.8 s, 7.0 GiB peak; 6.0
# GiB on a 2.5 GiB APK), printed beside ours.
#
# Usage: bench/variants.sh [build-dir]   (BENCH_RUNS, VARIANTS_COUNT,
#        VARIANTS_BENCH_MIB, BIG_APK_MIB, VARIANTS_BENCH_DIR to adjust)
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
mivra="$build_dir/mivra"
jar="$build_dir/vasdolly/VasDolly.jar"
mib=${VARIANTS_BENCH_MIB:-500}
big_mib=${BIG_APK_MIB:-2560}
count=${VARIANTS_COUNT:-20}
runs=${BENCH_RUNS:-5}

for tool in java keytool apksigner python3 hyperfine /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "variants bench: skipped, $tool is not available"
    exit 0
  fi
done

work=$(mktemp -d "${VARIANTS_BENCH_DIR:-${TMPDIR:-/tmp}}/mivra-bench-variants.XXXXXX")
mnt="$work/xfs"
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/out" "$work/tmp" "$work/home"
cd "$work"
export TMPDIR="$work/tmp" HOME="$work/home"

# make_apk NAME MIB: a ZIP with a manifest and MIB MiB of random data, signed
# with v2 and v3 by apksigner.
keytool -genkeypair -keystore bench.p12 -storetype PKCS12 -storepass bench-pass \
  -keypass bench-pass -alias game -keyalg RSA -keysize 2048 -dname "CN=mivra bench" \
  -validity 30 >/dev/null 2>&1
make_apk() {
  # Written by hand, stored: Python's zipfile marks an entry past 2 GiB as
  # ZIP64, which APK signing does not support.
  python3 - "unsigned-$1" "$2" <<'PY'
import os, struct, sys, zlib
path, mib = sys.argv[1], int(sys.argv[2])
entries = []
with open(path, "wb") as f:
    def local(name, length, crc):
        entries.append([name, crc, length, f.tell()])
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034b50, 10, 0, 0, 0, 0x21, crc, length, length,
                            len(name), 0) + name)
    manifest = b'<manifest package="com.example.game"/>\n'
    local(b"AndroidManifest.xml", len(manifest), zlib.crc32(manifest))
    f.write(manifest)
    local(b"assets/data.bin", mib << 20, 0)
    crc = 0
    for _ in range(mib):
        chunk = os.urandom(1 << 20)
        crc = zlib.crc32(chunk, crc)
        f.write(chunk)
    entries[-1][1] = crc
    end = f.tell()
    f.seek(entries[-1][3] + 14)
    f.write(struct.pack("<I", crc))
    f.seek(end)
    for name, crc, length, offset in entries:
        f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 10, 0, 0, 0, 0x21, crc, length,
                            length, len(name), 0, 0, 0, 0, 0, offset) + name)
    f.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries),
                        f.tell() - end, end, 0))
PY
  apksigner sign --ks bench.p12 --ks-pass pass:bench-pass --min-sdk-version 24 \
    --v1-signing-enabled false --v4-signing-enabled false --out "$1" "unsigned-$1"
  rm "unsigned-$1"
}
echo "variants bench: building a ${mib} MiB APK signed with v2 and v3"
make_apk app.apk "$mib"
python3 - small.apk <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("AndroidManifest.xml", '<manifest package="com.example.game"/>\n')
PY
for i in $(seq "$count"); do printf 'campaign-%d\tstore\n' "$i"; done >variants.txt

# The run must give what it is meant to: every output stamped, nothing left over.
"$mivra" android gen-variant --variants-file variants.txt --apk app.apk --output out >/dev/null
if [ "$(ls out | wc -l)" != "$count" ] || ls -A out tmp | grep -q mivra-tmp; then
  echo "variants bench: FAIL: the batch did not leave exactly its $count outputs" >&2
  exit 1
fi
if ! "$mivra" android get-variant --apk "out/campaign-$count-store_app.apk" |
  grep -qx "variant=campaign-$count"; then
  echo "variants bench: FAIL: the last output carries no channel" >&2
  exit 1
fi
rm -f out/*

singles=""
for i in $(seq "$count"); do
  singles+="'$mivra' android gen-variant --variant campaign-$i --subvariant store --apk app.apk --output out >/dev/null && "
done
singles+="true"
copies=""
for i in $(seq "$count"); do copies+="cp app.apk out/copy-$i.apk && sync out/copy-$i.apk && "; done
copies+="true"

echo "variants bench: ${count} variants of the ${mib} MiB APK on $(stat -f -c %T .)"
hyperfine --style basic --runs "$runs" --export-json plain.json --prepare 'rm -f out/*' \
  -n baseline "$copies" \
  -n jvm-start "java -jar '$jar' get -c small.apk" \
  -n batch "'$mivra' android gen-variant --variants-file variants.txt --apk app.apk --output out" \
  -n singles "$singles" >/dev/null
rm -f out/*

# Peak memory of whole runs, the median of BENCH_RUNS.
peak_kib() {
  local values=() i
  for i in $(seq "$runs"); do
    rm -f out/*
    values+=("$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)")
  done
  rm -f out/*
  printf '%s\n' "${values[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}
peak_batch=$(peak_kib "$mivra" android gen-variant --variants-file variants.txt --apk app.apk --output out)
# mivra alone: java is a stand-in that only reports each stamp done.
mkdir -p standin
cat >standin/java <<'SH'
#!/bin/sh
n=0
for a in "$@"; do [ "$a" = put ] && n=$((n + 1)); done
i=1
while [ $i -le $n ]; do printf '%d\tok\n' $i; i=$((i + 1)); done
SH
chmod +x standin/java
for i in $(seq 200); do printf 'campaign-%d\n' "$i"; done >variants-200.txt
peak_mivra=$(PATH="$work/standin:$PATH" peak_kib "$mivra" android gen-variant \
  --variants-file variants-200.txt --apk small.apk --output out)

# The cloning file system.
clone_note=""
truncate -s 4G xfs.img
if ! command -v mkfs.xfs >/dev/null 2>&1 && [ -x /usr/sbin/mkfs.xfs ]; then PATH="$PATH:/usr/sbin"; fi
if command -v mkfs.xfs >/dev/null 2>&1 && mkfs.xfs -q -m reflink=1 xfs.img && mkdir -p "$mnt" &&
  mount -o loop xfs.img "$mnt" 2>/dev/null; then
  mkdir -p "$mnt/out"
  cp app.apk variants.txt variants-200.txt "$mnt/"
  (cd "$mnt" && hyperfine --style basic --runs "$runs" --export-json "$work/clone.json" \
    --prepare 'rm -f out/*' \
    -n clone-batch "'$mivra' android gen-variant --variants-file variants.txt --apk app.apk --output out" \
    -n clone-baseline "$copies" >/dev/null)
  peak_clone=$(cd "$mnt" && peak_kib "$mivra" android gen-variant --variants-file variants-200.txt \
    --apk app.apk --output out)
  rm -f "$mnt"/out/*
  umount "$mnt"
else
  clone_note="no XFS loop mount here (not root, no mkfs.xfs, or the kernel refused it)"
  echo '{"results": []}' >clone.json
  peak_clone=0
fi
rm -f xfs.img

echo "variants bench: building a ${big_mib} MiB APK signed with v2 and v3"
rm -f app.apk
make_apk big.apk "$big_mib"
hyperfine --style basic --runs "$runs" --export-json big.json --prepare 'rm -f out/*' \
  -n big-baseline "cp big.apk out/copy.apk && sync out/copy.apk && java -jar '$jar' get -c small.apk" \
  -n big-gen-variant "'$mivra' android gen-variant --variant alpha --apk big.apk --output out" >/dev/null
peak_big=$(peak_kib "$mivra" android gen-variant --variant alpha --apk big.apk --output out)

python3 - "$mib" "$big_mib" "$count" "$peak_batch" "$peak_mivra" "$peak_clone" "$peak_big" \
  "$clone_note" <<'PY'
import json, statistics, sys
mib, big_mib, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
peak_batch, peak_mivra, peak_clone, peak_big = (int(v) / 1024 for v in sys.argv[4:8])
clone_note = sys.argv[8]
med = {}
for name in ("plain.json", "clone.json", "big.json"):
    for r in json.load(open(name))["results"]:
        med[r["command"]] = statistics.median(r["times"])
b, j, batch = med["baseline"], med["jvm-start"], med["batch"]
print(f"variants bench, medians of several runs ({count} variants of a {mib} MiB APK):")
print(f"  baseline    {b:7.2f} s   {count} x (cp + sync of the copy)")
print(f"  jvm-start   {j:7.2f} s   one start of the channel tool")
print(f"  batch       {batch:7.2f} s   gen-variant --variants-file: "
      f"{batch / (1.05 * b + j):.2f} of the target 1.05 x baseline + jvm-start "
      f"({1.05 * b + j:.2f} s); {batch / (b + j):.3f} x (baseline + jvm-start)")
print(f"  singles     {med['singles']:7.2f} s   {count} runs of gen-variant --variant "
      f"({med['singles'] / b:.2f} x baseline; the issue measured 25.8 s = 1.18 x)")
print(f"  the real channel tool's own {count}-channel mode, measured by the issue: 142.8 s, "
      f"7.0 GiB peak: batch is {142.8 / batch:.1f} x faster (target: at least 5 x)")
if "clone-batch" in med:
    print(f"  cloning file system (XFS): batch {med['clone-batch']:.2f} s (target <= 3 s), "
          f"{count} x (cp + sync) {med['clone-baseline']:.2f} s")
else:
    print(f"  cloning file system: skipped, {clone_note}")
bb, bg = med["big-baseline"], med["big-gen-variant"]
print(f"  {big_mib} MiB APK, one variant: gen-variant {bg:.2f} s, cp + sync + JVM start "
      f"{bb:.2f} s: {bg / bb:.2f} x (target <= 1.1 x)")
print(f"  peak memory of a whole run (largest process; target <= 100 MiB):")
print(f"    {count} variants of the {mib} MiB APK: {peak_batch:.1f} MiB")
print(f"    one variant of the {big_mib} MiB APK: {peak_big:.1f} MiB "
      f"(the real channel tool, per the issue: 6.0 GiB on 2.5 GiB)")
if peak_clone:
    print(f"    200 variants of the {mib} MiB APK on XFS: {peak_clone:.1f} MiB")
print(f"    mivra alone, 200 variants (stand-in java): {peak_mivra:.1f} MiB")
PY
