#!/usr/bin/env bash
# The real application under Xvfb: start in an empty data folder, wait for the
# first autosave, close the window as a window manager would, check exit status 0
# and the saved files. Then a second start with one live (scrambled) account
# selected: after the run its data.bin still decodes to the same account.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"

start_xvfb 1280x800
make_data_dir

# --- first start, no files --------------------------------------------------
start_app
wait_for 30 test -f "$DATA_DIR/app_state.txt" || fail "app_state.txt was not written"
[ "$(head -n 1 "$DATA_DIR/app_state.txt")" = "14" ] || fail "app_state.txt does not start with version 14"
window_exists || fail "no window titled '$WINDOW_TITLE'"
close_app
"$BUILD/tests/accounts_tool" active "$DATA_DIR/app_state.txt" | grep -qx -- -1 || fail "no account should be active"
[ ! -e "$DATA_DIR/app_state.txt.tmp" ] || fail "temporary file left behind"

# --- second start, one live account selected ----------------------------------
rm -f "$DATA_DIR"/app_state.txt "$DATA_DIR"/data.bin
"$BUILD/tests/accounts_tool" write "$DATA_DIR/data.bin" "Main Live" LIVEKEY123 LIVESECRET456 live ETHUSDT 1h \
  || fail "could not write data.bin"
before=$("$BUILD/tests/accounts_tool" dump "$DATA_DIR/data.bin") || fail "could not decode data.bin"
"$BUILD/tests/accounts_tool" is-scrambled "$DATA_DIR/data.bin" || fail "data.bin with a live account is not scrambled"
"$BUILD/tests/accounts_tool" app-state "$DATA_DIR/app_state.txt" 0 || fail "could not write app_state.txt"

start_app
sleep 7 # one autosave (every 5 s) stores the active account back into data.bin
close_app
after=$("$BUILD/tests/accounts_tool" dump "$DATA_DIR/data.bin") || fail "data.bin no longer decodes"
[ "$before" = "$after" ] || fail "account changed: before [$before] after [$after]"
"$BUILD/tests/accounts_tool" is-scrambled "$DATA_DIR/data.bin" || fail "data.bin is no longer scrambled"
perm=$(stat -c %a "$DATA_DIR/data.bin")
[ "$perm" = "600" ] || fail "data.bin has mode $perm, not 600"
grep -q "LIVESECRET456" "$DATA_DIR/data.bin" && fail "secret stored in the clear"
"$BUILD/tests/accounts_tool" active "$DATA_DIR/app_state.txt" | grep -qx 0 || fail "app_state.txt no longer selects the account"
echo "smoke test passed"
