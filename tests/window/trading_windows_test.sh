#!/usr/bin/env bash
# The ticker bar, the asset picker, the trading desk and the portfolio in the real
# window, fed by the local test exchange (tests/tools/market_exchange.cpp) inside
# a private mount and network namespace (see market_tab_test.sh). Needs root.
# - A live account (the test exchange's key and secret): its balances and orders
#   are read with signed requests; the ticker bar shows the watch list's prices and
#   the account; the desk lists the chart symbol's orders with its entry disabled;
#   "+" opens the picker over the exchange's USDT pairs and a click on the dimmed
#   background closes it; the portfolio shows the cards and the order history; the
#   history of an asset whose pair is not listed is asked once, and nothing is retried.
# - A testnet account: no signed request is ever sent; the chart starts with candles
#   though the stored span (an hour on 15m) is shorter than the room it keeps right of
#   the newest candle; the desk's entry is enabled, its OPEN ORDER only once the slider
#   (at about a quarter) has set an amount, and a double click on it places one paper
#   BUY; the exchange falls silent with the connection open: within seconds the ticker
#   bar says "reconnecting...", and a BUY limit above the frozen price rests unmatched
#   until the exchange sends again, then fills at the market price, not its limit, on
#   the same connection; the portfolio shows the simulation's cards with "[LOCAL SIMULATION]".
# Screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
SRC=${2:-}
HERE=$(cd "$(dirname "$0")" && pwd)

. "$HERE/lib.sh"
. "$HERE/exchange_lib.sh"
enter_exchange_namespace "$HERE/trading_windows_test.sh" "$BUILD" "$SRC" "${3:-}"

require_built "$BUILD/tests/market_exchange" "$BUILD/tests/accounts_tool" "$BUILD/tests/wm_close"
make_shots_dir

start_exchange_session
export SSL_CERT_FILE="$CA"

BULL="rgb(18,184,135)"
BEAR="rgb(237,77,94)"
GOLD="rgb(232,161,33)"       # the accent: account name, asset names
TRACK="rgb(51,56,66)"        # the desk slider's track
TICKER_BAR="200x40+48+5"     # the first cells of the strip
ACCOUNT_CELL="140x40+1130+5" # right end of the strip
DESK_X=785; DESK_Y=60       # first-use place of the desk at 1280 px: beside a narrowed chart window
CHART="460x360+50+110"        # the price pane of the narrowed chart window
RECONNECTING="150x30+632+12" # beside "+": the ticker bar's "reconnecting..." (amber, like GOLD)
ASSETS="400x400+58+70"       # first-use places of the portfolio windows
HISTORY="500x400+478+70"     # (at least this wide)
shot="$DATA_DIR/shot.png"
click_at() { gesture "mousemove $1 $2" "click 1" "mousemove 5 795"; }

# use_account NAME live|testnet [SPAN]: data.bin with that account (the test exchange's
# keys), selected, on BTCUSDT 15m; with SPAN, the chart's stored span in seconds.
use_account() {
  "$BUILD/tests/accounts_tool" write "$DATA_DIR/data.bin" "$1" zk-test-api-key-8Fh2Lw9Qx \
    zk-test-api-secret-Jm4Rt7Vb1Nc6Yp3S "$2" BTCUSDT 15m || fail "cannot write data.bin"
  "$BUILD/tests/accounts_tool" app-state "$DATA_DIR/app_state.txt" 0 ${3:+"$3" 15m} ||
    fail "cannot write app_state.txt"
}
# shows NAME AREA COLOUR MIN: waits until the area of a screenshot holds (text in) COLOUR
# above MIN; the screenshot is kept as NAME.png.
shows() {
  local i
  for i in $(seq 1 40); do
    screenshot "$shot"
    above "$(text_share "$shot" "$2" "$3")" "$4" && { cp "$shot" "$SHOTS/$1.png"; return 0; }
    sleep 0.5
  done
  cp "$shot" "$SHOTS/$1.png"
  return 1
}
# hides NAME AREA COLOUR MAX: the same, until the area holds COLOUR no more than MAX.
hides() {
  local i
  for i in $(seq 1 40); do
    screenshot "$shot"
    above "$(text_share "$shot" "$2" "$3")" "$4" || { cp "$shot" "$SHOTS/$1.png"; return 0; }
    sleep 0.5
  done
  cp "$shot" "$SHOTS/$1.png"
  return 1
}

# ===== A live account =================================================================
use_account Live live
start_app
wait_for 60 window_exists || fail "no window"
wait_for 60 logged "request /api/v3/allOrders?symbol=SOLUSDT" || fail "the account's orders were not read"
for path in /api/v3/account /api/v3/openOrders "/api/v3/allOrders?symbol=BTCUSDT" "/api/v3/allOrders?symbol=ETHUSDT"; do
  logged "request $path" || fail "no signed request to $path"
done
grep '^request /api/v3/\(account\|openOrders\|allOrders\)' "$EXLOG" | grep -v 'signature=[0-9a-f]\{64\}$' &&
  fail "an account read without a signature"
grep -q 'zk-test-api-secret' "$EXLOG" "$DATA_DIR/stdout.log" "$DATA_DIR/stderr.log" && fail "the secret was written out"
xdotool mousemove 5 795

# The strip: prices in the bull and bear colours (ETH falls), the account on the right.
shows ticker_bar_live 500x40+48+5 "$BEAR" 0.002 || fail "no falling price in the ticker bar"
above "$(text_share "$shot" "$TICKER_BAR" "$BULL")" 0.005 || fail "no rising prices in the ticker bar"
above "$(text_share "$shot" "$ACCOUNT_CELL" "$GOLD")" 0.002 || fail "no account name in the ticker bar"
# The desk: BTCUSDT's orders (a pending SELL, filled BUYs) and no usable entry.
above "$(text_share "$shot" 320x200+$DESK_X+$((DESK_Y + 60)) "$BULL")" 0.003 || fail "the desk lists no filled BUY"
above "$(text_share "$shot" 320x200+$DESK_X+$((DESK_Y + 60)) "$GOLD")" 0.002 || fail "the desk lists no pending order"
cp "$shot" "$SHOTS/trading_desk_live.png"

# The picker: "+" follows the four cells.
click_at 612 25
shows asset_picker "500x560+390+140" "$BULL" 0.003 || fail "the picker shows no pairs"
above "$(text_share "$shot" 500x560+390+140 "$BEAR")" 0.003 || fail "the picker shows no falling pair"
dimmed=$(brightness "$shot" 300x100+40+690)
above 0.05 "$dimmed" || fail "the picker does not dim the screen ($dimmed)"
click_at 100 700 # the dimmed background
sleep 0.5
screenshot "$shot"
[ "$(brightness "$shot" 200x200+1040+300)" != "$(brightness "$SHOTS/asset_picker.png" 200x200+1040+300)" ] ||
  fail "a click on the background did not close the picker"

# The earn position's pair is not listed: one read of the account asked for it, and
# its refusal retried nothing.
[ "$(grep -c '^request /api/v3/account?' "$EXLOG")" = 1 ] || fail "the account was read again"
[ "$(grep -c '^request /api/v3/allOrders?symbol=LDBTCUSDT' "$EXLOG")" = 1 ] || fail "LDBTCUSDT's history asked again"

# The portfolio tab (the first button below the logo).
click_at 19 81
shows portfolio_live "$ASSETS" "$GOLD" 0.0008 || fail "no asset cards"
above "$(text_share "$shot" "$ASSETS" "$BULL")" 0.003 || fail "the cards show no prices or bars"
above "$(text_share "$shot" "$HISTORY" "$BULL")" 0.002 || fail "the history shows no filled orders"
above "$(text_share "$shot" "$HISTORY" "$GOLD")" 0.002 || fail "the history shows no pending orders or assets"
# Opening the tab reads the account again only when the last read is over a minute old
# (how long the test took to get here is the machine's business): at most once, and
# the pair the exchange refused is not asked again.
[ "$(grep -c '^request /api/v3/account?' "$EXLOG")" -le 2 ] || fail "the account was read more than once again"
[ "$(grep -c '^request /api/v3/allOrders?symbol=LDBTCUSDT' "$EXLOG")" = 1 ] || fail "LDBTCUSDT's history asked again"
close_app

# ===== A testnet account ================================================================
requests_before=$(grep -c '^request /api/v3/\(account\|openOrders\|allOrders\)' "$EXLOG")
rm -f "$DATA_DIR/Paper_test.bin"
use_account Paper testnet 3600 # four bars of 15m: less than the five kept free right of the newest
start_app
wait_for 60 window_exists || fail "no window (testnet)"
wait_for 60 logged "interval=15m" || fail "no candles were asked for (testnet)"
xdotool mousemove 5 795
shows chart_stored_span "$CHART" "$BULL" 0.002 || fail "the chart started without candles"
above "$(share "$shot" "$CHART" "$BEAR")" 0.002 || fail "the chart shows no falling candles"
# The entry's left part (BUY tab, fields, the button still disabled without an amount).
shows trading_desk_paper "320x200+$DESK_X+$((DESK_Y + 230))" "$BULL" 0.015 || fail "the desk's order entry is not enabled"

# The slider at about a quarter, then OPEN ORDER, which is enabled only once the
# slider has set an amount. The entry is found by its BUY tab (the only solid area
# in the bull colour while OPEN ORDER is disabled); the slider's middle is 89 px
# below the tab's top (the tab row and the two field rows above it).
wait_for 30 bash -c "[ -n \"\$(grep '^session ' '$EXLOG')\" ]" || fail "the stream was never opened (testnet)"
# Prices have come (the slider sizes against the last price), and a frame drew them.
shows ticker_bar_paper "$TICKER_BAR" "$BULL" 0.005 || fail "no prices in the ticker bar (testnet)"
frame_drawn
screenshot "$shot"
tab=$(box "$shot" "600x200+$DESK_X+$((DESK_Y + 230))" "$BULL")
read -r tw th tx ty < <(tr 'x+' '   ' <<<"$tab")
[ "${tw:-0}" -ge 40 ] && [ "${tw:-0}" -le 120 ] || fail "no BUY tab alone: OPEN ORDER enabled without an amount? ($tab)"
slider_x=$((DESK_X + 130)); slider_y=$((DESK_Y + 230 + ty + 89))
gesture "mousemove $slider_x $slider_y" "mousedown 1" "mousemove $((slider_x + 1)) $slider_y" "mouseup 1" \
  "mousemove 5 795"
frame_drawn
screenshot "$shot"
cp "$shot" "$SHOTS/trading_desk_paper_amount.png"
button=$(box "$shot" "600x60+$DESK_X+$((slider_y + 8))" "$BULL")
read -r bw bh bx by < <(tr 'x+' '   ' <<<"$button")
[ "${bw:-0}" -ge 250 ] || fail "OPEN ORDER is not enabled once an amount is set ($button)"
button_x=$((DESK_X + bx + bw / 2)); button_y=$((slider_y + 8 + by + bh / 2))
# A double click, 120 ms between the clicks: one press, one order. (One step: its
# clicks must come as close together as a user's.)
gesture "mousemove $button_x $button_y" "click --repeat 2 --delay 120 1" "mousemove 5 795"
sleep 1
# A limit BUY at the last price can trade at once: it fills at the market price.
# (the orders table sits below the strategy list: "BUY" and "FILLED" in its first row)
shows trading_desk_paper_order "480x100+$DESK_X+$((DESK_Y + 130))" "$BULL" 0.003 || fail "the desk shows no paper BUY"
wait_for 60 grep -q '"side": "BUY"' "$DATA_DIR/Paper_test.bin" || fail "the paper order is not in the account file"
sleep 1
buys=$(grep -o '"side": "BUY"' "$DATA_DIR/Paper_test.bin" | wc -l)
[ "$buys" = 1 ] || fail "a double click on OPEN ORDER placed $buys orders"

# The exchange falls silent, the connection open. After 5 s prices stop counting; the
# connection is given up only after two 15 s silences.
sessions=$(grep -c '^session ' "$EXLOG")
above 0.001 "$(text_share "$shot" "$RECONNECTING" "$GOLD")" || fail "reconnecting... while the stream delivers"
kill -HUP "$EXCHANGE_PID"
wait_for 60 logged silent || fail "the test exchange did not fall silent"
shows trading_silent "$RECONNECTING" "$GOLD" 0.01 || fail "no reconnecting... during the silence"
# Seen on the silent connection itself, before any reconnect (a machine too slow to
# look within half a minute cannot tell the two apart).
[ "$(grep -c '^session ' "$EXLOG")" = "$sessions" ] ||
  echo "note: the silence was first looked at after the stream had reconnected" >&2
# A BUY limit of 31,000 over the frozen 30,001.25: it rests, unmatched. The entry sits
# lower now that the orders table shows; the price field is 88 px above OPEN ORDER.
button=$(box "$shot" "600x80+$DESK_X+$slider_y" "$BULL")
read -r bw bh bx by < <(tr 'x+' '   ' <<<"$button")
[ "${bw:-0}" -ge 250 ] || fail "OPEN ORDER not found below the slider ($button)"
button_x=$((DESK_X + bx + bw / 2)); button_y=$((slider_y + by + bh / 2))
# Keys are held for a frame: one pressed and released within a frame is not seen.
gesture "mousemove $((DESK_X + 280)) $((button_y - 88))" "click 1" "keydown ctrl" "keydown a" "keyup a" "keyup ctrl" \
  "type --delay 80 31000"
gesture "mousemove $button_x $button_y" "click 1" "mousemove 5 795"
wait_for 60 grep -q '"unmatched": true' "$DATA_DIR/Paper_test.bin" || fail "the limit did not rest unmatched"
screenshot "$shot"
cp "$shot" "$SHOTS/trading_silent_limit.png"
# The exchange sends again: the order fills at the market price, not its limit. The
# silent connection was kept for as long as the program gives one (two 15 s silences):
# a reconnect meanwhile came only after that.
kill -USR1 "$EXCHANGE_PID"
wait_for 60 bash -c "! grep -q unmatched '$DATA_DIR/Paper_test.bin'" || fail "the limit was not matched once prices came"
grep -A5 '"price": 30001.25' "$DATA_DIR/Paper_test.bin" | grep -q '"target_price": 31000.0' ||
  fail "the limit did not fill at the market price: $(grep -A5 '"price": 3' "$DATA_DIR/Paper_test.bin")"
while read -r _ _ secs; do
  [ "$secs" -ge 28 ] || fail "the silent connection was given up after $secs s"
done < <(grep '^silent for ' "$EXLOG")
hides trading_silence_over "$RECONNECTING" "$GOLD" 0.001 || fail "still reconnecting... once prices came"

click_at 19 81
shows portfolio_paper "$ASSETS" "$GOLD" 0.0008 || fail "no paper asset cards"
above "$(text_share "$shot" 500x36+478+70 "rgb(255,163,0)")" 0.005 || fail "no [LOCAL SIMULATION] mark"
close_app
requests_after=$(grep -c '^request /api/v3/\(account\|openOrders\|allOrders\)' "$EXLOG")
[ "$requests_after" = "$requests_before" ] || fail "a testnet account sent account reads"
echo "trading windows test passed"
