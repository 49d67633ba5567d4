#!/usr/bin/env bash
# The SIGNALS window in a real window (tests/tools/signals_host.cpp): signals
# published on a real engine bus from another thread, and candle runs found by a
# run detector, appear in the window while it is drawn.
# - Empty at first: the engine-active line in green.
# - PRISM tab at DBG: passing lines with green "PASS", failing ones with the red
#   check text; the LONG direction filter leaves no red "SHORT".
# - BARMAN tab: the pattern squares in their green and red.
# - The window closes cleanly through the window system.
# Screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"
WINDOW_TITLE="Signals Host"

HOST="$(cd "$BUILD" && pwd)/tests/signals_host"
require_built "$HOST"
make_shots_dir

# share PNG GEOMETRY R G B: share of the pixels in the area near the colour.
share() { colour_share "$1" "$2" "rgb($3,$4,$5)" 8%; }
shot="$SHOTS/signals_window_last.png"

# The window at its first-use rectangle: (58, 70), 820 x 450; the log below its header,
# with the library's default font: the direction, status and detail columns.
LOG=800x380+60+115
DIR_COL=40x380+243+115; STATUS_COL=45x380+285+115; DETAIL_COL=300x380+410+115
BULL="18 184 135"; BEAR="237 77 94"; CHECK_RED="230 77 77"
RUN_UP="12 127 92"; RUN_DOWN="181 59 71"
DIR_COMBO="405 90"; LONG_ITEM="405 133"
BARMAN_TAB="833 90"

start_xvfb 1280x800
DATA_DIR=$(mktemp -d /tmp/zelkmar_signals_XXXXXX)
(cd "$DATA_DIR" && exec "$HOST" >"$DATA_DIR/stdout.log" 2>"$DATA_DIR/stderr.log") &
APP_PID=$!
wait_for 60 grep -q '^ready' "$DATA_DIR/stdout.log" || fail "the window did not come up: $(cat "$DATA_DIR/stderr.log")"
screenshot "$shot"
cp "$shot" "$SHOTS/signals_empty.png"
above "$(share "$shot" 400x30+250+265 102 204 102)" 0.001 || fail "no engine-active line while the log is empty"
touch "$DATA_DIR/publish"

wait_for 30 grep -q '^signals' "$DATA_DIR/stdout.log" || fail "the signals were not published"
sleep 0.5
screenshot "$shot"
cp "$shot" "$SHOTS/signals_log.png"
above "$(share "$shot" $STATUS_COL $BULL)" 0.002 || fail "no passing lines drawn"
above "$(share "$shot" $DETAIL_COL $CHECK_RED)" 0.0005 || fail "no failing check drawn at DBG"
above "$(share "$shot" $DIR_COL $BEAR)" 0.001 || fail "no SHORT lines drawn"

click_at $DIR_COMBO
click_at $LONG_ITEM
sleep 0.3
screenshot "$shot"
cp "$shot" "$SHOTS/signals_long_only.png"
above "$(share "$shot" $DIR_COL $BULL)" 0.002 || fail "the LONG filter hid the long lines"
above "$(share "$shot" $DIR_COL $BEAR)" 0 && fail "SHORT lines shown under the LONG filter"

click_at $BARMAN_TAB
sleep 0.3
screenshot "$shot"
cp "$shot" "$SHOTS/signals_barman.png"
above "$(share "$shot" $LOG $RUN_UP)" 0.001 || fail "no rising squares on the BARMAN tab"
above "$(share "$shot" $LOG $RUN_DOWN)" 0.001 || fail "no falling squares on the BARMAN tab"
close_app
echo "signals window test passed"
