#!/usr/bin/env bash
# The real application with a paper account whose file was cut short: the file's
# bytes are kept aside before anything is written in its place, the orders that
# read are kept (and written back at once), the ticker bar's account cell says
# "file damaged" in red and the portfolio names the kept copy. After the close,
# a second start reads the written file whole: no second copy, nothing said.
# Screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"
make_shots_dir

start_xvfb 1280x800
make_data_dir
shot="$DATA_DIR/shot.png"

"$BUILD/tests/accounts_tool" write "$DATA_DIR/data.bin" "Paper" "" "" testnet BTCUSDT 1h || fail "could not write data.bin"
"$BUILD/tests/accounts_tool" app-state "$DATA_DIR/app_state.txt" 0 || fail "could not write app_state.txt"
order() { # ID SIDE PRICE
  printf '{"active": false, "amount": 0.5, "canceled": false, "filled": true, "handled": false, "orderId": %s, ' "$1"
  printf '"parent_order_id": 0, "price": %s, "side": "%s", "strategy_id": 0, "strategy_name": "", ' "$3" "$2"
  printf '"symbol": "BTCUSDT", "target_price": 0.0, "time": 17657000%s0000}' "$1"
}
# Cut short inside the third order: the balance and the first two orders read.
{
  printf '{"balances": [{"asset": "BTC", "free": 1.5, "locked": 0.0}], "orders": [\n'
  order 3 BUY 60000.0; printf ',\n'; order 2 SELL 61000.0; printf ',\n'; order 1 BUY 59000.0
} | head -c -40 > "$DATA_DIR/Paper_test.bin"
original_sum=$(sha256sum < "$DATA_DIR/Paper_test.bin")

# red PNG GEOMETRY: share of the pixels in the problem colour (0.9, 0.3, 0.3).
red() { colour_share "$1" "$2" "rgb(230,77,77)" 12%; }
cell_says_damaged() { screenshot "$shot"; above "$(red "$shot" 140x40+1135+5)" 0.01; }

start_app
wait_for 30 window_exists || fail "no window titled '$WINDOW_TITLE'"
wait_for 15 bash -c "ls '$DATA_DIR'/Paper_test.bin.damaged-* >/dev/null 2>&1" || fail "no damaged copy of the paper file"
wait_for 15 cell_says_damaged || { cp "$shot" "$SHOTS/paper_damaged_failed.png"; fail "the account cell does not say so"; }
cp "$shot" "$SHOTS/paper_damaged_ticker.png"
gesture "mousemove 19 81" "click 1" "mousemove 640 795" # the Portfolio tab
portfolio_says() { screenshot "$shot"; above "$(red "$shot" 400x120+58+100)" 0.005; }
wait_for 10 portfolio_says || { cp "$shot" "$SHOTS/paper_damaged_failed.png"; fail "the portfolio does not say so"; }
cp "$shot" "$SHOTS/paper_damaged_portfolio.png"
close_app

copies=("$DATA_DIR"/Paper_test.bin.damaged-*)
[ ${#copies[@]} -eq 1 ] || fail "expected one damaged copy, found ${#copies[@]}"
[ "$(sha256sum < "${copies[0]}")" = "$original_sum" ] || fail "the damaged copy does not hold the original bytes"
ids=$(grep -o '"orderId": [0-9]*' "$DATA_DIR/Paper_test.bin" | tr -dc '0-9\n' | tr '\n' ' ')
[ "$ids" = "3 2 " ] || fail "the readable orders were not kept: [$ids]"
grep -q '"free": 1.5' "$DATA_DIR/Paper_test.bin" || fail "the readable balance was not kept"

# Read whole now: no second copy, nothing said.
start_app
wait_for 30 window_exists || fail "no window on the second start"
sleep 3
screenshot "$shot"
above "$(red "$shot" 140x40+1135+5)" 0.01 && fail "the account cell still says the file is damaged"
close_app
copies=("$DATA_DIR"/Paper_test.bin.damaged-*)
[ ${#copies[@]} -eq 1 ] || fail "a sound file was kept aside again"
echo "paper account files test passed"
