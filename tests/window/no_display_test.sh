#!/usr/bin/env bash
# Without a display the application says in one line on standard error what
# failed and exits with status 255, before any window or thread of its own.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"

make_data_dir
# Threads started while the process-wide objects are built (the map download, the
# client's pools) are still starting when the window fails: the exit must neither
# crash under them nor wait for them, however the timing falls. 20 runs.
for run in $(seq 1 20); do
  (cd "$DATA_DIR" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 ./zelkmar >"$DATA_DIR/stdout.log" 2>"$DATA_DIR/stderr.log")
  status=$?
  [ $status -ne 124 ] || fail "run $run: still running after 20 s without a display"
  [ $status -eq 255 ] || fail "run $run: exit status $status without a display (expected 255; 0 is success, above 128 a signal)"
  [ "$(wc -l < "$DATA_DIR/stderr.log")" -eq 1 ] || fail "run $run: expected one line on standard error: $(cat "$DATA_DIR/stderr.log")"
  grep -q "DISPLAY" "$DATA_DIR/stderr.log" || fail "run $run: the line does not name the missing display: $(cat "$DATA_DIR/stderr.log")"
done
echo "no display test passed"
