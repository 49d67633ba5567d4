#!/usr/bin/env bash
# Builds (Release) and runs every benchmark; extra arguments go to each benchmark,
# for example: bash scripts/bench.sh --benchmark_min_time=0.2
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
for b in build/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
