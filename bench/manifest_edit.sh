#!/usr/bin/env bash
# Opening, editing and writing a manifest of 5,000 activities (about 2 MB).
# Target: median under 50 ms, peak memory under 30 MB.
set -euo pipefail
build="${1:-build}"
cmake --build "$build" --target bench_manifest_edit -j 2 >/dev/null
"$build/bench/bench_manifest_edit"
