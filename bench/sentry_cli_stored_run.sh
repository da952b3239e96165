#!/usr/bin/env bash
# upload-symbols with sentry-cli already stored: mivra's own time before
# sentry-cli starts (process start, options, the check of the ~11 MB stored
# executable, preparing the child). Target: under 5 ms.
#
# The stored file must be the real sentry-cli 2.31.2 (mivra checks its
# digest), and the real tool takes 100 ms or more even when it fails at once,
# which would drown a few milliseconds. So mivra runs with a small preloaded
# library that ends the process, status 0, at the moment it would start any
# program whose path holds "sentry-cli": the time of such a run is mivra's
# share. Measured side by side, the commands in turn, round after round
# (medians):
#
#   /bin/true         starting and ending any process on this machine
#   mivra version     starting mivra at all
#   stored, noted     the normal case: the file was checked before and its
#                     identity is unchanged, so it is not hashed again
#   stored, hashed    the same file with no usable note (a folder takes the
#                     note's name, so it can be neither read nor written):
#                     every run hashes the file, as before the note existed
#
# mivra's own time is a run's median minus that of /bin/true. Then, as a
# cross-check without the preloaded library: the whole run against the same
# sentry-cli command line run alone (both fail fast at the same point: the
# Sentry address refuses connections). The download base refuses connections
# too: a run that tried to fetch the tool would print a download line
# (checked below).
#
# Usage: bench/sentry_cli_stored_run.sh [BUILD_DIR]   (needs a test build and
# the npm test tools: scripts/install-deps; BENCH_RUNS=200 rounds by default)
#
# A release program (an unpacked release archive's folder, or any build
# without the test overrides) is measured with BENCH_RELEASE=1: its own time
# only, since without the overrides its whole run would contact the built-in
# Sentry address.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
runs="${BENCH_RUNS:-200}"
mivra="$build_dir/mivra"
cli="$root/.tools/node_modules/@sentry/cli-linux-x64/bin/sentry-cli"
if [ ! -x "$cli" ]; then echo "skipped: $cli is not installed (scripts/install-deps)"; exit 0; fi
release="${BENCH_RELEASE:-0}"
if [ "$release" != 1 ] && ! grep -q 'define MIVRA_TEST_OVERRIDES 1' "$build_dir/generated/core/config/settings.hpp" 2>/dev/null; then
  echo "skipped: needs a test build (MIVRA_TEST_OVERRIDES=ON), or BENCH_RELEASE=1 for a release program"; exit 0
fi
for tool in g++ /usr/bin/time python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then echo "skipped: $tool is not available"; exit 0; fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/mivra-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Ends the process where it would start sentry-cli (posix_spawn, posix_spawnp
# or execve of such a path); any other program starts as usual.
cat >"$work/stop_at_sentry_cli.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>

typedef int (*spawn_fn)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                        const posix_spawnattr_t *, char *const[], char *const[]);
typedef int (*execve_fn)(const char *, char *const[], char *const[]);

static void stop_if_sentry_cli(const char *path) {
  if (path != NULL && strstr(path, "sentry-cli") != NULL) _exit(0);
}

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
  stop_if_sentry_cli(path);
  spawn_fn real = (spawn_fn)dlsym(RTLD_NEXT, "posix_spawn");
  return real(pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                 const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
  stop_if_sentry_cli(file);
  spawn_fn real = (spawn_fn)dlsym(RTLD_NEXT, "posix_spawnp");
  return real(pid, file, actions, attr, argv, envp);
}

int execve(const char *path, char *const argv[], char *const envp[]) {
  stop_if_sentry_cli(path);
  execve_fn real = (execve_fn)dlsym(RTLD_NEXT, "execve");
  return real(path, argv, envp);
}
C
g++ -x c -O2 -shared -fPIC -o "$work/stop_at_sentry_cli.so" "$work/stop_at_sentry_cli.c" -ldl

stored="$work/home/.mivra/oss/sentry-cli/2.31.2/sentry-cli-Linux-x86_64"
note="$(dirname "$stored")/.sentry-cli-Linux-x86_64.verified"
mkdir -p "$(dirname "$stored")" "$work/symbols" "$work/hashed-home"
cp "$cli" "$stored"
chmod 0755 "$stored"
# The second home holds its own copy of the file; a folder takes its note's
# name, so no note can be read or written there.
hashed_stored="$work/hashed-home/.mivra/oss/sentry-cli/2.31.2/sentry-cli-Linux-x86_64"
mkdir -p "$(dirname "$hashed_stored")/.sentry-cli-Linux-x86_64.verified"
cp "$cli" "$hashed_stored"
chmod 0755 "$hashed_stored"

token="$(printf 'b%.0s' $(seq 64))"
export MIVRA_TEST_SENTRY_SERVER="http://127.0.0.1:1"
export MIVRA_TEST_SENTRY_CLI_DOWNLOAD_BASE="http://127.0.0.1:1"
cd "$work"

upload_args="android upload-symbols --project bench --auth-token $token --symbols $work/symbols"

# One full run first: it must not download, and it leaves the note (a build
# without notes simply hashes every time). A release program stops where
# sentry-cli would start.
first_run_env=()
if [ "$release" = 1 ]; then first_run_env=(LD_PRELOAD="$work/stop_at_sentry_cli.so"); fi
if env HOME="$work/home" "${first_run_env[@]}" "$mivra" $upload_args 2>/dev/null | grep -q 'download sentry-cli'; then
  echo "FAIL: a run with a stored sentry-cli tried to download it"; exit 1
fi
if [ -f "$note" ]; then noted="yes"; else noted="no (this build keeps no note)"; fi

env HOME="$work/home" "${first_run_env[@]}" /usr/bin/time -f '%M' -o "$work/rss" "$mivra" $upload_args >/dev/null 2>&1 || true
peak_kb="$(tail -1 "$work/rss")"

# The commands run in turn, round after round, so a change of load on the
# machine touches all of them alike; each run is timed from its start to its
# end (posix_spawn to waitpid) and the medians are compared.
python3 - "$runs" "$work" "$mivra" "$stored" "$peak_kb" "$noted" "$token" "$work/symbols" "$release" <<'PY'
import os, statistics, sys, time
runs, work, mivra, stored, peak_kb, noted, token, symbols, release = sys.argv[1:10]
runs = int(runs)
upload = [mivra, "android", "upload-symbols", "--project", "bench", "--auth-token", token,
          "--symbols", symbols]
# What mivra itself runs.
direct = [stored, "--url", os.environ["MIVRA_TEST_SENTRY_SERVER"], "debug-files", "upload",
          "--org", "sentry", "--project", "bench", "--auth-token", token, symbols]
base = dict(os.environ)
preload = dict(base, LD_PRELOAD=os.path.join(work, "stop_at_sentry_cli.so"))
devnull = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_RDWR, 0) for fd in (0, 1, 2)]

# Wall time and CPU time (user + system of the process and of the children it
# waited for) of one run.
def run(argv, env, home):
    env = dict(env, HOME=home)
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=devnull)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e6
    return wall, (usage.ru_utime + usage.ru_stime) * 1000, os.waitstatus_to_exitcode(status)

class Medians:
    def __init__(self, wall, cpu):
        self.wall, self.cpu = wall, cpu
    def __getitem__(self, name):
        return self.wall[name]

def measure(commands, rounds, warmup):
    walls = {name: [] for name in commands}
    cpus = {name: [] for name in commands}
    for i in range(warmup + rounds):
        for name, (argv, env, home, want) in commands.items():
            ms, cpu, code = run(argv, env, home)
            if want is not None and code != want:
                sys.exit(f"FAIL: {name} ended with status {code}, not {want}")
            if i >= warmup:
                walls[name].append(ms)
                cpus[name].append(cpu)
    return Medians({name: statistics.median(t) for name, t in walls.items()},
                   {name: statistics.median(t) for name, t in cpus.items()})

home, hashed_home = os.path.join(work, "home"), os.path.join(work, "hashed-home")
# Status 0: the preloaded library ended mivra where sentry-cli would start
# (the real one fails against the refusing Sentry address).
own = measure({
    "true": (["/bin/true"], base, home, 0),
    "version": ([mivra, "version"], base, home, 0),
    "noted": (upload, preload, home, 0),
    "hashed": (upload, preload, hashed_home, 0),
}, runs, 10)
whole = None if release == "1" else measure({
    "mivra": (upload, base, home, None),
    "sentry-cli": (direct, base, home, None),
}, max(runs // 4, 20), 3)

size = os.path.getsize(stored) / 1e6
print(f"stored sentry-cli: {size:.1f} MB, no download request; note kept beside it: {noted}")
print(f"medians of {runs} rounds, the commands run in turn (wall, and CPU: user + system):")
def line(label, name, note=""):
    print(f"  {label:<33}{own.wall[name]:7.2f} ms wall {own.cpu[name]:7.2f} ms CPU{note}")
line("any process (/bin/true)", "true")
line("mivra version", "version")
line("upload-symbols, stored and noted", "noted", "   (ended where sentry-cli would start)")
line("upload-symbols, hashed each run", "hashed", "   (the same, with no usable note)")
print("mivra's own time before sentry-cli starts (beyond starting a process at all; target under 5 ms):")
for label, name in (("stored and noted", "noted"), ("hashed each run", "hashed")):
    print(f"  {label + ':':<18}{own.wall[name] - own.wall['true']:7.2f} ms wall"
          f" {own.cpu[name] - own.cpu['true']:7.2f} ms CPU")
print(f"  (of which starting mivra: {own.wall['version'] - own.wall['true']:.2f} ms wall,"
      f" {own.cpu['version'] - own.cpu['true']:.2f} ms CPU; the note saves"
      f" {own.wall['hashed'] - own.wall['noted']:.2f} ms wall)")
if whole is None:
    print(f"(a release program: no whole runs; peak memory of mivra {peak_kb} KB)")
    sys.exit(0)
print(f"cross-check, whole runs with the real sentry-cli (peak memory of mivra {peak_kb} KB):")
for unit, table in (("wall", whole.wall), ("CPU", whole.cpu)):
    print(f"  {unit:<4} mivra upload-symbols {table['mivra']:7.2f} ms, sentry-cli alone"
          f" {table['sentry-cli']:7.2f} ms, difference {table['mivra'] - table['sentry-cli']:6.2f} ms")
after_wall = whole.wall['mivra'] - whole.wall['sentry-cli'] - (own.wall['noted'] - own.wall['true'])
after_cpu = whole.cpu['mivra'] - whole.cpu['sentry-cli'] - (own.cpu['noted'] - own.cpu['true'])
print(f"  mivra's time after sentry-cli started (the difference less its own time before):"
      f" {after_wall:.2f} ms wall, {after_cpu:.2f} ms CPU")
PY
