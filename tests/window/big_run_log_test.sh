#!/usr/bin/env bash
# The real application with a 300 MB run log (an old log of 1 MiB records, left as
# holes so it costs no disk, followed by 500 lines of tick blocks). The window comes
# up and shows the newest lines, memory stays far below the log's size, it closes
# cleanly, and the log has been split: the newest records stay in it, the older part
# is kept beside it, no byte lost. The screenshot is kept in $BUILD/tests/window_shots/.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"
require_built "$BUILD/tests/accounts_tool" "$BUILD/tests/strategy_tool" "$BUILD/tests/wm_close"
make_shots_dir

start_xvfb 1280x800
make_data_dir
"$BUILD/tests/accounts_tool" write "$DATA_DIR/data.bin" "Paper" PAPERKEY PAPERSECRET testnet BTCUSDT 1h \
  || fail "could not write data.bin"
"$BUILD/tests/strategy_tool" app-state "$DATA_DIR/app_state.txt" 0 NESTED || fail "could not write app_state.txt"

LOG="$DATA_DIR/strategies/logs/Paper_NESTED_log.bin"
mkdir -p -m 700 "$DATA_DIR/strategies/logs"
for _ in $(seq 1 300); do
  printf '\x00\x00\x10\x00' >>"$LOG"   # a record of 1 MiB ...
  truncate -s +1048576 "$LOG"           # ... of zeros, as a hole
done
"$BUILD/tests/strategy_tool" seed "$DATA_DIR" Paper || fail "could not seed the strategies"
size=$(stat -c %s "$LOG")
[ "$size" -gt 300000000 ] || fail "the log is only $size bytes"

start_app
wait_for 30 window_exists || fail "no window titled '$WINDOW_TITLE'"
shot="$DATA_DIR/shot.png"
log_drawn() {
  screenshot "$shot"
  above "$(convert "$shot" -crop 400x300+850+350 +repage -colorspace Gray -threshold 50% -format "%[fx:mean]" info:)" 0.002
}
wait_for 30 log_drawn || { cp "$shot" "$SHOTS/big_run_log_failed.png"; fail "no run-log text drawn"; }
cp "$shot" "$SHOTS/big_run_log.png"
peak_kb=$(awk '/VmHWM/ { print $2 }' "/proc/$APP_PID/status")
[ "$peak_kb" -lt 500000 ] || fail "peak memory $peak_kb kB with a 300 MB run log"
close_app

older=$(ls "$LOG".older-* 2>/dev/null | head -n 1)
[ -n "$older" ] || fail "the log was not split"
kept=$(stat -c %s "$LOG")
[ "$kept" -lt 1048576 ] || fail "the log still holds $kept bytes"
[ $((kept + $(stat -c %s "$older"))) -eq "$size" ] || fail "bytes were lost in the split"
echo "big run log test passed (peak $peak_kb kB)"
