#!/usr/bin/env bash
# The Strategies tab in the real window: a testnet account whose strategy has nested
# blocks (an IF holding an IF on PRISM with a SIGNAL and a WAIT, and a VAR) and a
# 500-line run log. The tab shows the block markers in their kind colours, the IF
# brackets and the run log; a CMD block dragged from the toolbar onto the canvas with
# the mouse is stored, the window closes cleanly and a restart shows it all again; a
# save that fails is said in the window until a save succeeds again. The screenshots
# are kept in $BUILD/tests/window_shots/.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"

for tool in accounts_tool strategy_tool wm_close; do
  [ -x "$BUILD/tests/$tool" ] || fail "$tool is not built"
done
SHOTS="$BUILD/tests/window_shots"
mkdir -p "$SHOTS"

# share PNG GEOMETRY R G B: share of the pixels in the area near the colour.
share() { colour_share "$1" "$2" "rgb($3,$4,$5)" 5%; }

start_xvfb 1280x800
make_data_dir
shot="$DATA_DIR/shot.png"
"$BUILD/tests/accounts_tool" write "$DATA_DIR/data.bin" "Paper" PAPERKEY PAPERSECRET testnet BTCUSDT 1h \
  || fail "could not write data.bin"
"$BUILD/tests/strategy_tool" app-state "$DATA_DIR/app_state.txt" 0 NESTED || fail "could not write app_state.txt"
"$BUILD/tests/strategy_tool" seed "$DATA_DIR" Paper || fail "could not seed the strategies"

CANVAS=700x420+40+90 # the left column below the toolbar
blocks_drawn() {
  screenshot "$shot"
  # IF markers (0.78, 0.31, 0.75), the IF bracket (1, 0.25, 1), the SIGNAL marker (0.29, 0.56, 0.85)
  above "$(share "$shot" "$CANVAS" 199 79 191)" 0.001 &&
    above "$(share "$shot" "$CANVAS" 255 64 255)" 0.001 &&
    above "$(share "$shot" "$CANVAS" 74 143 217)" 0.001
}

start_app
wait_for 30 window_exists || fail "no window titled '$WINDOW_TITLE'"
wait_for 30 blocks_drawn || { cp "$shot" "$SHOTS/strategies_tab_failed.png"; fail "nested blocks not drawn"; }
cp "$shot" "$SHOTS/strategies_tab.png"
# The run log column (right of the canvas) carries text.
log_text=$(convert "$shot" -crop 400x300+850+350 +repage -colorspace Gray -threshold 50% -format "%[fx:mean]" info:)
above "$log_text" 0.002 || fail "no run-log text drawn"
blocks=$("$BUILD/tests/strategy_tool" blocks "$DATA_DIR" Paper NESTED) || fail "strategies file unreadable"
[ "$blocks" = 7 ] || fail "seeded 7 blocks, the file holds $blocks"

# Drag the CMD button (third of the toolbar) into the empty canvas below the blocks.
gesture "mousemove 611 94" "mousedown 1" "mousemove 600 150" "mousemove 500 450" "mousemove 480 470" \
  "mouseup 1" "mousemove 1000 780"
dropped() { [ "$("$BUILD/tests/strategy_tool" blocks "$DATA_DIR" Paper NESTED)" = 8 ]; }
wait_for 10 dropped || { screenshot "$shot"; cp "$shot" "$SHOTS/strategies_tab_drop_failed.png"; fail "the dragged block was not stored"; }
screenshot "$shot"
cp "$shot" "$SHOTS/strategies_tab_dropped.png"
close_app

# After the ordered shutdown the strategy is still there (saved, not lost).
start_app
wait_for 30 window_exists || fail "no window on the second start"
wait_for 30 blocks_drawn || { cp "$shot" "$SHOTS/strategies_tab_restart_failed.png"; fail "blocks lost after restart"; }
# The second strategy's tab shows its settings pane (for a look).
click_at 131 62
frame_drawn
screenshot "$shot"
cp "$shot" "$SHOTS/strategies_tab_settings.png"
close_app
[ "$("$BUILD/tests/strategy_tool" blocks "$DATA_DIR" Paper NESTED)" = 8 ] || fail "blocks changed by the restart"

# A save that fails (a folder in the strategies file's place) is said in red above the
# tabs; once the folder is gone the next change is saved again.
file="$DATA_DIR/strategies/strategies_Paper.bin"
[ -f "$file" ] || fail "no strategies file at $file"
"$BUILD/tests/strategy_tool" app-state "$DATA_DIR/app_state.txt" 0 NESTED || fail "could not write app_state.txt"
start_app
wait_for 30 window_exists || fail "no window on the third start"
wait_for 30 blocks_drawn || { cp "$shot" "$SHOTS/strategies_tab_third_start_failed.png"; fail "blocks not drawn on the third start"; }
mv "$file" "$file.kept" && mkdir "$file" || fail "could not put a folder in the file's place"
LOCK="731 783" # the action bar's lock button: each click is a change to save
gesture "mousemove $LOCK" "click 1" "mousemove 1000 780"
save_failure_said() {
  screenshot "$shot"
  # The message line in the editor's red (0.93, 0.30, 0.37) between the ticker bar and the tabs.
  local red
  red=$(convert "$shot" -crop 1240x24+40+50 +repage -fuzz 15% -fill white -opaque "rgb(237,77,94)" \
    -fill black +opaque white -colorspace Gray -format "%[fx:mean]" info:)
  above "$red" 0.01
}
wait_for 15 save_failure_said || { cp "$shot" "$SHOTS/strategies_tab_save_failed_unsaid.png"; fail "a failed save was not shown"; }
cp "$shot" "$SHOTS/strategies_tab_save_failed.png"
rmdir "$file" && mv "$file.kept" "$file" || fail "could not restore the strategies file"
gesture "mousemove $LOCK" "click 1" "mousemove 1000 780"
save_failure_gone() { ! save_failure_said; }
wait_for 15 save_failure_gone || { cp "$shot" "$SHOTS/strategies_tab_save_failure_stayed.png"; fail "the failure stayed after a good save"; }
close_app
[ "$("$BUILD/tests/strategy_tool" blocks "$DATA_DIR" Paper NESTED)" = 8 ] || fail "blocks lost after the failed save"
echo "strategies tab test passed"
