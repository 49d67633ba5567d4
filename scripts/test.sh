#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite:
# the Release build with every test (real-window tests under Xvfb included),
# then the sanitizer builds with the tests labelled for them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/build.sh
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600 -LE window)

# The window tests run one at a time and mostly wait on the window, so the sanitizer
# trees compile meanwhile, in their own process group at the lowest priority: the
# tests keep the processor whenever they need it.
mkdir -p build/logs
build_log=build/logs/sanitizer-build.log
setsid -w nice -n 19 bash -c '
  set -euo pipefail
  for label in tsan asan; do
    san=$([ "$label" = tsan ] && echo thread || echo address)
    cmake -S . -B "build-$label" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZ_SANITIZE=$san -DZ_BUILD_BENCH=OFF
    cmake --build "build-$label" -j"$1" --target sanitizer_tests
  done' sanitizer-build "$jobs" >"$build_log" 2>&1 &
builder=$!
trap 'kill -- -"$builder" 2>/dev/null || true' EXIT
(cd build && ctest --output-on-failure --timeout 600 -L window)
build_status=0
wait "$builder" || build_status=$?
trap - EXIT
if [ "$build_status" -ne 0 ]; then
  tail -n 80 "$build_log"
  echo "The sanitizer builds failed; the whole log is $build_log" >&2
  exit "$build_status"
fi

for label in tsan asan; do
  (cd "build-$label" && ctest --output-on-failure -j"$jobs" -L "$label" --timeout 900 --no-tests=ignore)
done
echo "All test runs passed"
