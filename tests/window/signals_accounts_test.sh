#!/usr/bin/env bash
# The ACCOUNTS, SIGNALS and PRISM SETTINGS windows in the real window, driven
# through the window system:
# - a paper account and a live account are added from the ACCOUNTS window (the
#   paper account gets its simulation file), the live one is switched to;
# - the signal-engine tab shows the SIGNALS window and the PRISM SETTINGS window,
#   and a per-symbol APPLY writes the live account's parameter file;
# - a save that fails (a folder in the file's place) is said in red in the window;
# - a 2 GB parameter file is not read: set aside, reported in red, no wait at start;
# - the active paper account is removed after the confirmation: its strategies are
#   saved as a paper account's (plain) and the live one takes over; removing the
#   live one, the only account left, leaves no account (the ticker bar shows none);
#   nothing of either is written afterwards, and both added again read their files
#   as they were (no damaged copy), the live one's parameters shown again (the
#   symbol marked CUSTOM) after a restart.
# Screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"

TOOL="$BUILD/tests/accounts_tool"
require_built "$TOOL"
make_shots_dir

# share PNG GEOMETRY R G B: share of the pixels in the area near the colour.
share() { colour_share "$1" "$2" "rgb($3,$4,$5)" 8%; }
# The checksums of the files of the removed accounts, and any damaged copy.
removed_files() {
  (cd "$DATA_DIR" && md5sum paper1_test.bin strategies/strategies_paper1.bin live1_prism_cfg.bin 2>&1
   find . -name '*damaged*')
}
add_paper1() { # the form's first row at $1
  click_at $ADD_BTN
  type_at $FIELD_X $1 paper1
  click_at 88 $(($1 + 84))
  click_at $ADD_ACCOUNT_X $(($1 + 62))
  sleep 0.5
}
add_live1() { # the form's first row at $1
  click_at $ADD_BTN
  type_at $FIELD_X $1 live1
  type_at $FIELD_X $(($1 + 28)) LIVEKEY
  type_at $FIELD_X $(($1 + 56)) LIVESECRET
  click_at $ADD_ACCOUNT_X $(($1 + 118))
  sleep 0.5
}
active() { "$TOOL" active "$DATA_DIR/app_state.txt"; }
# Checks polled with wait_for: on a busy machine a click may take a while to act.
active_is() { [ "$(active)" = "$1" ]; }
# shows_colour GEOMETRY R G B MIN: a fresh screenshot's area holds the colour above MIN.
shows_colour() { screenshot "$shot"; above "$(share "$shot" "$1" "$2" "$3" "$4")" "$5"; }
shot="$SHOTS/signals_accounts_last.png"

# The layout at 1280x800 (first use of every window).
SETTINGS_BTN="19 736"; PRISM_BTN="19 195"
ADD_BTN="436 88"; ROW_Y=148; ROW_H=96
SWITCH_X=332; REMOVE_X=418; FIELD_X=288; ADD_ACCOUNT_X=248
DELETE_BTN="583 452"
ACCOUNT_CELL=150x34+1120+6
BTC_ROW="1000 163"; BTC_EMA_FIELD="1195 217"; BTC_APPLY="1195 494"
CUSTOM_TAG=60x20+960+153
SETTINGS_TOP=340x60+910+100   # above the rows of the PRISM SETTINGS window

start_xvfb 1280x800
make_data_dir
start_app
wait_for 30 window_exists || fail "no window titled '$WINDOW_TITLE'"
frame_drawn # a click before the first frame would hit nothing

# --- a paper account ---------------------------------------------------------------
click_at $SETTINGS_BTN
add_paper1 $ROW_Y                    # TESTNET ticked: the key rows disappear
wait_for 30 accounts_are "paper1|||1 " || fail "paper account not added: $(accounts)"
wait_for 30 test -f "$DATA_DIR/paper1_test.bin" || fail "no simulation file for the paper account"

# --- a live account ------------------------------------------------------------------
add_live1 $((ROW_Y + ROW_H))
wait_for 30 accounts_are "paper1|||1 live1|LIVEKEY|LIVESECRET|0 " || fail "live account not added: $(accounts)"
[ -f "$DATA_DIR/live1_test.bin" ] && fail "a live account got a simulation file"

# --- switch to the live account -----------------------------------------------------
click_at $SWITCH_X $((ROW_Y + ROW_H))
wait_for 30 active_is 1 || fail "SWITCH did not make the live account active: $(active)"
screenshot "$shot"
cp "$shot" "$SHOTS/accounts.png"
# The secret is shown as asterisks only (text of the second row in the window).
wait_for 30 shows_colour 300x16+78+$((ROW_Y + ROW_H + 38)) 204 204 204 0.001 || fail "secret row not drawn"

# --- the signal-engine tab: a per-symbol APPLY -----------------------------------------
click_at $PRISM_BTN
frame_drawn
screenshot "$shot"
cp "$shot" "$SHOTS/signals.png"
# The empty log's green line in the SIGNALS window.
wait_for 30 shows_colour 400x30+250+265 102 204 102 0.001 || fail "SIGNALS window not drawn"
click_at $BTC_ROW
type_at $BTC_EMA_FIELD 30
click_at $BTC_APPLY
frame_drawn
screenshot "$shot"
cp "$shot" "$SHOTS/prism_settings.png"
cfg="$DATA_DIR/live1_prism_cfg.bin"
wait_for 30 test -f "$cfg" || fail "APPLY did not write the live account's parameter file"
[ "$(stat -c %s "$cfg")" = 216 ] || fail "parameter file of $(stat -c %s "$cfg") bytes, expected 216"
[ "$(head -c 4 "$cfg")" = FCRP ] || fail "parameter file without its magic"
wait_for 30 shows_colour $CUSTOM_TAG 44 97 140 0.05 || fail "BTC not marked CUSTOM after APPLY"

# --- remove the active paper account: the live one takes over ----------------------
click_at $SETTINGS_BTN
click_at $SWITCH_X $ROW_Y
wait_for 30 active_is 0 || fail "SWITCH did not make the paper account active: $(active)"
click_at $REMOVE_X $ROW_Y
frame_drawn
screenshot "$shot"
cp "$shot" "$SHOTS/accounts_remove.png"
click_at $DELETE_BTN
wait_for 30 accounts_are "live1|LIVEKEY|LIVESECRET|0 " || fail "REMOVE did not remove the paper account: $(accounts)"
wait_for 30 active_is 0 || fail "the live account did not take over from the removed one: $(active)"
strategies="$DATA_DIR/strategies/strategies_paper1.bin"
wait_for 30 test -f "$strategies" || fail "the removed account's strategies were not saved when its session ended"
grep -aq "STRATEGY 1" "$strategies" || fail "the removed paper account's strategies were saved scrambled"

# --- remove the live account, the only one left: no account -------------------------
click_at $REMOVE_X $ROW_Y
click_at $DELETE_BTN
wait_for 30 accounts_are "" || fail "REMOVE did not remove the live account: $(accounts)"
wait_for 30 active_is -1 || fail "an account is still active with none left: $(active)"
screenshot "$shot"
cp "$shot" "$SHOTS/accounts_none.png"
wait_for 30 shows_colour $ACCOUNT_CELL 22 24 29 0.99 || fail "the ticker bar still shows an account"
kept=$(removed_files)
autosave_passed
[ "$(removed_files)" = "$kept" ] || fail "files of removed accounts changed: $(removed_files)"

# --- both added again read their files as they were ---------------------------------
add_paper1 $ROW_Y
click_at $SWITCH_X $ROW_Y
wait_for 30 active_is 0 || fail "the paper account added again could not be switched to: $(active)"
add_live1 $((ROW_Y + ROW_H))
click_at $SWITCH_X $((ROW_Y + ROW_H))
wait_for 30 active_is 1 || fail "the live account added again could not be switched to: $(active)"
[ "$(removed_files)" = "$kept" ] || fail "files changed when the accounts came back: $(removed_files)"
close_app

# --- after a restart the saved parameters are shown again ---------------------------
start_app
wait_for 30 window_exists || fail "no window after the restart"
frame_drawn # a click before the first frame would hit nothing
click_at $PRISM_BTN
frame_drawn
screenshot "$shot"
cp "$shot" "$SHOTS/prism_settings_restart.png"
wait_for 30 shows_colour $CUSTOM_TAG 44 97 140 0.05 || fail "BTC not marked CUSTOM after a restart"
above "$(share "$shot" $SETTINGS_TOP 230 77 77)" 0.001 && fail "a problem line without a problem"

# --- a save that fails is said in the window ------------------------------------------
close_app
rm "$cfg" && mkdir "$cfg"
start_app
wait_for 30 window_exists || fail "no window after the restart"
frame_drawn # a click before the first frame would hit nothing
click_at $PRISM_BTN
click_at $BTC_ROW
type_at $BTC_EMA_FIELD 40
click_at $BTC_APPLY
frame_drawn
screenshot "$shot"
cp "$shot" "$SHOTS/prism_settings_save_failed.png"
wait_for 30 shows_colour $SETTINGS_TOP 230 77 77 0.003 || fail "the failed save is not shown in red"
close_app

# --- a 2 GB parameter file is set aside unread ----------------------------------------
rmdir "$cfg"
printf 'FCRP\001\000\000\000' > "$cfg"
truncate -s 2G "$cfg"
start_app
wait_for 30 window_exists || fail "no window with a 2 GB parameter file"
frame_drawn # a click before the first frame would hit nothing
click_at $PRISM_BTN
frame_drawn
screenshot "$shot"
cp "$shot" "$SHOTS/prism_settings_big_file.png"
peak_kb=$(awk '/VmHWM/ { print $2 }' "/proc/$APP_PID/status")
echo "peak memory with a 2 GB parameter file: $((peak_kb / 1024)) MB"
[ "$peak_kb" -lt 1000000 ] || fail "peak memory of $peak_kb kB with a 2 GB parameter file"
wait_for 30 shows_colour $SETTINGS_TOP 230 77 77 0.003 || fail "the damaged file is not reported in red"
[ -e "$cfg" ] && fail "the 2 GB file was not set aside"
ls "$cfg".damaged-* >/dev/null 2>&1 || fail "no damaged copy of the 2 GB file kept"
close_app
echo "signals and accounts window test passed"
