#!/usr/bin/env bash
# The real application run as a user who is not root, in a data folder that is the
# user's, with files it reads left root's and unreadable (mode 000), as a run with
# sudo leaves them. A table: the layout file; the accounts file; the strategies file
# with the paper account's file and its signal parameters; a run log. Each row starts
# the program, makes a change ("+" on the Strategies tab, the autosave) and closes it:
# each locked file is exactly as it was (bytes, owner, mode, inode), and the program
# says why: on screen where a line above the Strategies tabs says it, on standard error
# for all. The screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"
require_built "$BUILD/tests/accounts_tool" "$BUILD/tests/strategy_tool" "$BUILD/tests/wm_close"

# Run as root, the program runs as nobody (root reads any file); run as another user,
# as that user, with the files its own and mode 000.
AS_USER=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || { echo "SKIP: setpriv is needed to run the program as a user who is not root" >&2; exit 77; }
  AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
launch_app() {
  (cd "$DATA_DIR" && exec "${AS_USER[@]}" ./zelkmar >"$DATA_DIR/stdout.log" 2>"$DATA_DIR/stderr.log") &
  APP_PID=$!
}

start_xvfb 1280x800
make_data_dir
make_shots_dir
shot="$DATA_DIR/shot.png"
"$BUILD/tests/accounts_tool" write "$DATA_DIR/data.bin" "Paper" KEY SECRET testnet BTCUSDT 1h || fail "could not write data.bin"
"$BUILD/tests/strategy_tool" app-state "$DATA_DIR/app_state.txt" 0 NESTED || fail "could not write app_state.txt"
"$BUILD/tests/strategy_tool" seed "$DATA_DIR" Paper || fail "could not seed the strategies"
printf '{"balances":[],"orders":[],"usdt":500.0}' > "$DATA_DIR/Paper_test.bin"
# A parameter file: the header ("FCRP", version 1) and a global block of unset values.
{
  printf 'FCRP\001\000\000\000'
  unset_int='\361\330\377\377'                 # -9999
  unset_double='\000\000\000\000\200\207\303\300' # -9999.0
  for field in i d i d d d d d d d d i d i d; do
    if [ $field = i ]; then printf "$unset_int"; else printf "$unset_double"; fi
  done
  printf '\000\000\000\000\000\000\000\000'
} > "$DATA_DIR/Paper_prism_cfg.bin"
[ "$(stat -c %s "$DATA_DIR/Paper_prism_cfg.bin")" = 120 ] || fail "the parameter file is not 120 bytes"
[ ${#AS_USER[@]} -gt 0 ] && chown -R 65534:65534 "$DATA_DIR"

# give OWNER MODE FILE...: as root each file gets the owner (root locks it, nobody
# unlocks it); the mode in any case. `state` records the files as they are.
give() {
  local owner=$1 mode=$2 f
  shift 2
  for f; do
    [ ${#AS_USER[@]} -gt 0 ] && chown "$owner:$owner" "$DATA_DIR/$f"
    chmod "$mode" "$DATA_DIR/$f"
  done
}
state() {
  local f
  for f; do
    # Read by root, or by the owner given the right for a moment.
    [ ${#AS_USER[@]} -eq 0 ] && chmod 600 "$DATA_DIR/$f"
    echo "$f $(stat -c '%i %u %a %s' "$DATA_DIR/$f") $(sha256sum < "$DATA_DIR/$f")"
    [ ${#AS_USER[@]} -eq 0 ] && chmod 000 "$DATA_DIR/$f"
  done
}

# share PNG GEOMETRY R G B: share of the pixels in the area near the colour.
share() { colour_share "$1" "$2" "rgb($3,$4,$5)" 15%; }
LINE_AREA=1240x24+40+50 # the first line above the Strategies tabs
red_line_shown() { screenshot "$shot"; above "$(share "$shot" "$LINE_AREA" 237 77 94)" 0.01; }
amber_line_shown() { screenshot "$shot"; above "$(share "$shot" "$LINE_AREA" 245 184 59)" 0.01; }
said_on_stderr() { grep -qF "$1" "$DATA_DIR/stderr.log"; }

# row NAME "FILES" SAID_ON_STDERR... : one start with the files locked.
row() {
  local name=$1 files=$2
  shift 2
  # shellcheck disable=SC2086
  give 0 000 $files
  local before
  before=$(state $files)
  start_app
  wait_for 30 window_exists || fail "$name: no window"
  frame_drawn || fail "$name: no frame drawn" # a notice at start dims the logo: the first frames are waited for instead
  case $name in
  strategies)
    wait_for 15 red_line_shown || { cp "$shot" "$SHOTS/unreadable_files_${name}_unsaid.png"; fail "$name: no red line above the tabs"; }
    # "+" after the one stand-in tab, below the two lines of the notice.
    gesture "mousemove 158 98" "click 1" "mousemove 700 500"
    frame_drawn
    ;;
  run_log)
    wait_for 15 amber_line_shown || { cp "$shot" "$SHOTS/unreadable_files_${name}_unsaid.png"; fail "$name: no notice above the tabs"; }
    ;;
  *)
    autosave_passed
    ;;
  esac
  screenshot "$SHOTS/unreadable_files_$name.png"
  local said
  for said; do
    wait_for 10 said_on_stderr "$said" || fail "$name: standard error does not say \"$said\": $(cat "$DATA_DIR/stderr.log")"
  done
  close_app
  [ "$(state $files)" = "$before" ] || fail "$name: a file changed: before [$before] after [$(state $files)]"
  # shellcheck disable=SC2086
  give 65534 600 $files
  echo "row $name passed"
}

denied="cannot be read (Permission denied)"
row layout "app_state.txt" "app_state.txt $denied"
row accounts "data.bin" "data.bin: $denied"
"$BUILD/tests/accounts_tool" active "$DATA_DIR/app_state.txt" | grep -qx 0 || fail "the stored active account was lost"
row strategies "strategies/strategies_Paper.bin Paper_test.bin Paper_prism_cfg.bin" \
  "strategies_Paper.bin $denied" "\"Paper_test.bin\" $denied" "The parameter file $denied"
row run_log "strategies/logs/Paper_NESTED_log.bin" "The run log of \"NESTED\" $denied"
echo "unreadable files test passed"
