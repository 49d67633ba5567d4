#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite:
# the Release build with every test (real-window tests under Xvfb included),
# then the sanitizer builds with the tests labelled for them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/build.sh

# The sanitizer builds compile at the lowest priority while the Release tests run:
# the window tests run one at a time and leave most cores idle. Their output is
# kept in build/sanitizer-builds.log and shown if they fail.
sanitizer_log=build/sanitizer-builds.log
build_sanitizers() {
  renice -n 19 -p $BASHPID >/dev/null 2>&1 || true # inherited by the compilers
  local san dir
  for san in thread address; do
    dir=build-$([ "$san" = thread ] && echo tsan || echo asan)
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZ_SANITIZE=$san -DZ_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j"$jobs" --target sanitizer_tests
  done
}
# A process group of its own, so that a failed step below stops all of it.
set -m
(build_sanitizers) >"$sanitizer_log" 2>&1 &
sanitizer_build=$!
set +m
trap 'kill -- -$sanitizer_build 2>/dev/null || true' EXIT

(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

echo "Waiting for the sanitizer builds..."
if ! wait "$sanitizer_build"; then
  tail -n 100 "$sanitizer_log"
  echo "The sanitizer builds failed (whole output: $sanitizer_log)" >&2
  exit 1
fi
trap - EXIT

for label in tsan asan; do
  (cd "build-$label" && ctest --output-on-failure -j"$jobs" -L "$label" --timeout 900 --no-tests=ignore)
done
echo "All test runs passed"
