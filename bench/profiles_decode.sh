#!/usr/bin/env bash
# Reading profile files of 1,000 to 10,000 profiles: median time of several
# runs and the time per profile, side by side (flat when the work is linear).
set -euo pipefail
build="${1:-build}"
cmake --build "$build" --target bench_profiles_decode -j 2 >/dev/null
"$build/bench/bench_profiles_decode"
