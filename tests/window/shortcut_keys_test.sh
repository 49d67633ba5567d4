#!/usr/bin/env bash
# Ctrl+A in a text field, held as a person may hold it: past the keyboard's repeat
# delay, and Ctrl let go before A. The A key then repeats on its own, and the
# keyboard sends those repeats as the plain letter; they once typed "aaaa..." over
# the text Ctrl+A had just selected ("live1" became "alive1"). The field must hold
# only what is typed after the shortcut.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"

TOOL="$BUILD/tests/accounts_tool"
require_built "$TOOL"
make_shots_dir


# The layout at 1280x800 (first use of the ACCOUNTS window).
SETTINGS_BTN="19 736"; ADD_BTN="436 88"; ROW_Y=148; FIELD_X=288; ADD_ACCOUNT_X=248

start_xvfb 1280x800
make_data_dir
start_app
wait_for 30 window_exists || fail "no window titled '$WINDOW_TITLE'"
frame_drawn # a click before the first frame would hit nothing

click_at $SETTINGS_BTN
click_at $ADD_BTN
click_at $FIELD_X $ROW_Y
xdotool type --delay 40 "old" || fail "xdotool type failed"
frame_drawn || fail "no frame after typing"
# Held for 1.5 s: A repeats with Ctrl held (the repeat delay is 660 ms). Then Ctrl
# is let go and A alone is held for half a second more: about a dozen plain repeats.
gesture "keydown ctrl+a"
sleep 1.5
gesture "keyup ctrl"
sleep 0.5
gesture "keyup a"
xdotool type --delay 40 "paper1" || fail "xdotool type failed"
frame_drawn || fail "no frame after typing"
screenshot "$SHOTS/shortcut_keys.png"
click_at 88 $((ROW_Y + 84))                 # TESTNET: no keys needed
click_at $ADD_ACCOUNT_X $((ROW_Y + 62))
wait_for 30 bash -c "[ -n \"\$('$TOOL' dump '$DATA_DIR/data.bin' 2>/dev/null)\" ]" || fail "no account was added"
accounts_are "paper1|||1 " || fail "the field held more than was typed after Ctrl+A: $(accounts)"
close_app
echo "shortcut keys test passed"
