#!/usr/bin/env bash
# Without a display the application says in one line on standard error what
# failed and exits with a non-zero status, before any window or thread of its own.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"

make_data_dir
(cd "$DATA_DIR" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 ./zelkmar >"$DATA_DIR/stdout.log" 2>"$DATA_DIR/stderr.log")
status=$?
[ $status -ne 0 ] || fail "exit status 0 without a display"
[ $status -ne 124 ] || fail "still running after 20 s without a display"
[ "$(wc -l < "$DATA_DIR/stderr.log")" -eq 1 ] || fail "expected one line on standard error: $(cat "$DATA_DIR/stderr.log")"
grep -q "DISPLAY" "$DATA_DIR/stderr.log" || fail "the line does not name the missing display: $(cat "$DATA_DIR/stderr.log")"
echo "no display test passed"
