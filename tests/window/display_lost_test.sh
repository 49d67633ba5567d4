#!/usr/bin/env bash
# The display goes away under the running application (its X server ends): the
# window library ends the process with its own status, and it ends without
# destroying the process-wide objects under their running threads, so no abort
# (status 134) and no core dump, however far the start-up got.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"

# after_first_frame: the frame loop runs, every worker thread has started.
after_first_frame() { wait_for 60 logo_drawn || fail "the side bar was never drawn"; }
# at_once: while the window may still be starting.
at_once() { :; }

for moment in after_first_frame at_once; do
  start_xvfb 1280x800
  make_data_dir
  start_app
  wait_for 60 window_exists || fail "no window"
  $moment
  kill "$XVFB_PID"
  wait "$XVFB_PID" 2>/dev/null
  XVFB_PID=""
  await_app_end "within 30 s of the display going away ($moment)"
  status=$APP_STATUS
  [ $status -lt 128 ] || fail "$moment: ended by signal $((status - 128)) when the display went away: $(tail -5 "$DATA_DIR/stderr.log")"
  [ $status -ne 0 ] || fail "$moment: status 0 when the display went away"
  [ ! -e "$DATA_DIR/core" ] || fail "$moment: a core dump was written"
  rm -rf "$DATA_DIR"
  DATA_DIR=""
done
echo "display lost test passed"
