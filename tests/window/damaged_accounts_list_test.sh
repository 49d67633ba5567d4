#!/usr/bin/env bash
# The real application with a data.bin it cannot read (written with another
# scramble key) while app_state.txt still selects account 0:
# - the file's bytes are kept aside at once, and the ACCOUNTS window says in red
#   that the list could not be read and names the copy;
# - the account the user adds takes the stored slot, so it is shown ACTIVE and is
#   applied at once: the ticker bar shows it, and a block dragged into its strategy
#   is saved into its strategies file.
# Screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"

TOOL="$BUILD/tests/accounts_tool"
STRATEGY_TOOL="$BUILD/tests/strategy_tool"
require_built "$TOOL" "$STRATEGY_TOOL"
make_shots_dir

share() { colour_share "$1" "$2" "rgb($3,$4,$5)" 8%; }
shot="$SHOTS/damaged_accounts_list_last.png"
# shows_colour GEOMETRY R G B MIN: a fresh screenshot's area holds the colour above MIN.
shows_colour() { screenshot "$shot"; above "$(share "$shot" "$1" "$2" "$3" "$4")" "$5"; }
# account_cell_blank: the ticker bar's account cell holds nothing but its background.
account_cell_blank() { screenshot "$shot"; above "$(share "$shot" 150x34+1120+6 22 24 29)" 0.99; }
account_cell_shown() { ! account_cell_blank; }
copies() { ls "$DATA_DIR"/data.bin.damaged-* 2>/dev/null; }
accounts() { "$TOOL" dump "$DATA_DIR/data.bin" | cut -d'|' -f1,4 | tr '\n' ' '; }
accounts_are() { [ "$(accounts)" = "$1" ]; }
blocks_are() { [ "$("$STRATEGY_TOOL" blocks "$DATA_DIR" paper1 "STRATEGY 1" 2>/dev/null)" = "$1" ]; }

# The layout at 1280x800: the red line takes three lines above the form, whose
# first row is then at y 206.
SETTINGS_BTN="19 736"; STRATEGIES_BTN="19 157"; ADD_BTN="436 88"
TITLE_FIELD="288 206"; TESTNET_BOX="88 290"; ADD_ACCOUNT="248 268"
RED_LINE=380x40+78+138

start_xvfb 1280x800
make_data_dir
ZELKMAR_SCRAMBLE_KEY=ANOTHER_SCRAMBLE_KEY_ "$TOOL" write "$DATA_DIR/data.bin" \
  "Main Live" KEY-ONE SECRET-ONE live ETHUSDT 1h || fail "could not write data.bin"
original_sum=$(sha256sum < "$DATA_DIR/data.bin")
"$TOOL" app-state "$DATA_DIR/app_state.txt" 0 || fail "could not write app_state.txt"

start_app
wait_for 30 window_exists || fail "no window titled '$WINDOW_TITLE'"
# Kept at once, before anything is saved.
wait_for 10 copies >/dev/null || fail "the unreadable data.bin was not kept aside at start"
[ "$(sha256sum < "$(copies)")" = "$original_sum" ] || fail "the kept copy does not hold the original bytes"
[ "$(stat -c %a "$(copies)")" = 600 ] || fail "the kept copy is not private"

click_at $SETTINGS_BTN
wait_for 30 shows_colour $RED_LINE 230 77 77 0.005 || fail "the ACCOUNTS window does not say the list could not be read"
cp "$shot" "$SHOTS/damaged_accounts_list.png"

# The account added takes the stored slot 0: ACTIVE, and applied at once.
click_at $ADD_BTN
type_at $TITLE_FIELD paper1
click_at $TESTNET_BOX
click_at $ADD_ACCOUNT
wait_for 30 accounts_are "paper1|1 " || fail "the paper account was not added: $(accounts)"
[ "$("$TOOL" active "$DATA_DIR/app_state.txt")" = 0 ] || fail "the stored active index changed"
wait_for 30 account_cell_shown || fail "the ticker bar shows no account: the added active account was not applied"
cp "$shot" "$SHOTS/damaged_accounts_list_added.png"

# A block dragged into its strategy is saved as the account's own.
click_at $STRATEGIES_BTN
frame_drawn
gesture "mousemove 611 94" "mousedown 1" "mousemove 600 150" "mousemove 500 450" "mousemove 480 470" \
  "mouseup 1" "mousemove 1000 780"
wait_for 30 blocks_are 1 || { screenshot "$shot"; fail "the block made in the added account's strategy was not saved"; }
close_app

blocks_are 1 || fail "the saved strategy changed at exit"
[ "$(copies | wc -l)" = 1 ] || fail "expected one kept copy, found: $(copies)"
[ "$(sha256sum < "$(copies)")" = "$original_sum" ] || fail "the kept copy changed"
accounts_are "paper1|1 " || fail "data.bin changed at exit: $(accounts)"
echo "damaged accounts list test passed"
