#!/usr/bin/env bash
# A data folder replaced while the program runs, as a restore does it (the folder
# moved away and a copy of it put at its path), never has two running copies
# writing into it:
# - the first copy saves nothing into the new folder from then on (neither its
#   layout nor its paper account, not even at its close) and says so on standard
#   error and in its window;
# - a second copy started on the new folder runs there and saves its own work;
# - once the second and then the first have closed, the new folder holds the
#   second copy's work, and no file of it was written by the first.
# A screenshot of the first copy's notice is kept in $BUILD/tests/window_shots/.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"
TOOL="$BUILD/tests/accounts_tool"
require_built "$TOOL" "$BUILD/tests/wm_close"
make_shots_dir
OLD_DIR=""
SECOND_PID=""
trap 'cleanup; [ -n "$SECOND_PID" ] && kill -9 "$SECOND_PID" 2>/dev/null; [ -n "$OLD_DIR" ] && rm -rf "$OLD_DIR"' EXIT

# Side bar buttons at 1280x800: Portfolio (tab 3), Strategies (tab 1), Signals (tab 2).
PORTFOLIO_BTN="19 81"; STRATEGIES_BTN="19 157"; SIGNALS_BTN="19 195"
saved_tab() { sed -n 's/^active_tab //p' "$1/app_state.txt"; }
tab_saved_is() { [ "$(saved_tab "$1")" = "$2" ]; }
# Every file of a folder with its size, time and inode (the logs the test writes aside;
# imgui.ini, which the window library saves into the working directory, is in: the
# first copy's goes with its folder).
snapshot() {
  (cd "$1" && find . -name '*.log' -prune -o -type f -printf '%p %s %T@ %i\n' | sort)
}
second_window() { timeout 10 "$BUILD/tests/wm_close" --probe --pid "$SECOND_PID" "$WINDOW_TITLE" >/dev/null 2>&1; }

start_xvfb 1280x800
make_data_dir
# A paper account, active: its file is saved at every change and at the close.
"$TOOL" write "$DATA_DIR/data.bin" Paper "" "" testnet BTCUSDT 15m || fail "could not write data.bin"
"$TOOL" app-state "$DATA_DIR/app_state.txt" 0 || fail "could not write app_state.txt"

# --- the first copy saves into its folder ----------------------------------------------
start_app
wait_for 30 window_exists || fail "no window"
wait_for 30 logo_drawn || fail "the side bar was never drawn"
wait_for 15 test -f "$DATA_DIR/Paper_test.bin" || fail "the first copy wrote no paper file"
click_at $PORTFOLIO_BTN
wait_for 15 tab_saved_is "$DATA_DIR" 3 || fail "the first copy did not save its tab"

# --- a restore while it runs --------------------------------------------------------------
OLD_DIR="$DATA_DIR.old"
mv "$DATA_DIR" "$OLD_DIR" && cp -a "$OLD_DIR" "$DATA_DIR" || fail "could not replace the folder"
FIRST_ERR="$OLD_DIR/stderr.log" # its standard error went with the folder
restored=$(snapshot "$DATA_DIR")
# Its next autosave finds the folder replaced, and says so.
wait_for 15 grep -q "is no longer the folder this copy started with" "$FIRST_ERR" ||
  fail "the first copy did not say its folder was replaced: $(tail -3 "$FIRST_ERR")"
frame_drawn
screenshot "$SHOTS/replaced_home_notice.png"
# A change the first copy would save (its notice answered first): nothing of it
# reaches the new folder.
press_key Escape
click_at $STRATEGIES_BTN
autosave_passed
[ "$(snapshot "$DATA_DIR")" = "$restored" ] ||
  fail "the first copy wrote into the restored folder: $(diff <(echo "$restored") <(snapshot "$DATA_DIR"))"

# --- a second start on the restored folder: it runs and saves ----------------------------------
(cd "$DATA_DIR" && exec ./zelkmar >"$DATA_DIR/second_stdout.log" 2>"$DATA_DIR/second_stderr.log") &
SECOND_PID=$!
for _ in $(seq 1 300); do
  second_window && break
  kill -0 "$SECOND_PID" 2>/dev/null || break
  sleep 0.1
done
second_window || fail "the second copy did not start on the restored folder: $(cat "$DATA_DIR/second_stderr.log")"
WINDOW_PID=$SECOND_PID
wait_for 30 logo_drawn || fail "the second copy's side bar was never drawn"
click_at $SIGNALS_BTN
wait_for 15 tab_saved_is "$DATA_DIR" 2 || fail "the second copy did not save its tab"
timeout 30 "$BUILD/tests/wm_close" --pid "$SECOND_PID" "$WINDOW_TITLE" || fail "the second copy could not be closed"
for _ in $(seq 1 300); do kill -0 "$SECOND_PID" 2>/dev/null || break; sleep 0.1; done
wait "$SECOND_PID"
status=$?
SECOND_PID=""
WINDOW_PID=""
[ $status -eq 0 ] || fail "the second copy exited with $status: $(tail -3 "$DATA_DIR/second_stderr.log")"
second_done=$(snapshot "$DATA_DIR")

# --- the first copy closes: it writes nothing into the folder ------------------------------
close_app
[ "$(snapshot "$DATA_DIR")" = "$second_done" ] ||
  fail "the first copy wrote into the restored folder at its close: $(diff <(echo "$second_done") <(snapshot "$DATA_DIR"))"
tab_saved_is "$DATA_DIR" 2 || fail "the second copy's tab was undone: $(saved_tab "$DATA_DIR")"
echo "replaced home test passed"
