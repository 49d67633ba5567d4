#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite:
# the Release build with every test (real-window tests under Xvfb included),
# then the sanitizer builds with the tests labelled for them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/build.sh
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

for san in thread address; do
  label=$([ "$san" = thread ] && echo tsan || echo asan)
  dir=build-$label
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZ_SANITIZE=$san -DZ_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" --target sanitizer_tests
  (cd "$dir" && ctest --output-on-failure -j"$jobs" -L "$label" --timeout 900 --no-tests=ignore)
done
echo "All test runs passed"
