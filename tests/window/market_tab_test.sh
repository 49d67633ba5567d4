#!/usr/bin/env bash
# The whole application under Xvfb, pointed at the local test exchange
# (tests/tools/market_exchange.cpp): inside a private mount and network namespace
# the exchange's host names resolve to 127.0.0.1 (a hosts file bound over
# /etc/hosts), the test exchange answers on 127.0.0.1:443 and the application
# trusts its CA through SSL_CERT_FILE. Needs root (for the namespaces and port 443).
# - The exchange refuses connections for the first seconds (an offline start), then
#   answers: the chart fills with its whole history (not only the stream's bars),
#   as read from the running client.
# - While the exchange is unreachable again, the client's stream state says so (the
#   book and the ticker bar then say "reconnecting..."), until it answers again.
# - After start-up the market tab shows candles and an order book; its best bid and
#   ask (and the last price) are those the exchange served, read from the running
#   client with a debugger and seen on a screenshot (the depth bars of the best
#   levels, which the stream's diffs changed).
# - Clicking the "1m" interval button through the window system switches the
#   client's chart interval, the exchange serves 1-minute candles and the stream
#   resubscribes; the chart on the screen changes.
# - At a first start on a 1600 x 900 screen the trading desk opens beside the chart
#   window (the chart header's symbol is not covered), and it stays in sight after a
#   click on the chart.
# - The window closes cleanly through the window system.
# Screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
SRC=${2:-}
HERE=$(cd "$(dirname "$0")" && pwd)

. "$HERE/lib.sh"
. "$HERE/exchange_lib.sh"
enter_exchange_namespace "$HERE/market_tab_test.sh" "$BUILD" "$SRC" "${3:-}"

EXCHANGE="$BUILD/tests/market_exchange"
LAYOUT="$BUILD/tests/client_layout"
require_built "$EXCHANGE" "$LAYOUT" "$BUILD/tests/wm_close"
command -v gdb >/dev/null || fail "gdb is needed to read the client's state"
make_shots_dir

# --- the namespace: loopback up, the exchange's names on it ------------------------
SCREEN_SIZE=1600x900
start_exchange_session --refuse

# --- helpers -------------------------------------------------------------------------

# The client's state, read from the running application's `binance` object.
declare -A OFF
while read -r name value; do OFF[$name]=$value; done < <("$LAYOUT")
client_state() {
  local b='(char*)&binance' l=${OFF[map_leftmost]} c=${OFF[map_count]} v=${OFF[node_value]}
  timeout 60 gdb -p "$APP_PID" -batch -nx \
    -ex "printf \"bids %lu %.8f\\n\", *(unsigned long*)($b+${OFF[bids]}+$c), *(double*)(*(char**)($b+${OFF[bids]}+$l)+$v)" \
    -ex "printf \"asks %lu %.8f\\n\", *(unsigned long*)($b+${OFF[asks]}+$c), *(double*)(*(char**)($b+${OFF[asks]}+$l)+$v)" \
    -ex "printf \"last %.8f\\n\", *(double*)($b+${OFF[last_price]})" \
    -ex "printf \"update_id %ld\\n\", *(long*)($b+${OFF[update_id]})" \
    -ex "printf \"interval %s\\n\", *(char**)($b+${OFF[interval]})" \
    -ex "printf \"history %ld\\n\", (*(long*)($b+${OFF[history]}+8) - *(long*)($b+${OFF[history]})) / ${OFF[candle_size]}" \
    -ex "printf \"stream %d\\n\", *(int*)($b+${OFF[stream_state]})" \
    2>/dev/null | grep -E '^(bids|asks|last|update_id|interval|history|stream) '
}
state_value() { awk -v k="$1" -v f="${2:-2}" '$1 == k { print $f }' <<<"$STATE"; }

# Market window placement on first use at scale 1: (48, 60), 1000 x 600; the order
# book takes 22 % on the right. The desk beside it: (1058, 60), 320 x 430.
WIN_X=48; WIN_Y=60; WIN_W=1000; WIN_H=600
OB_X=$((WIN_X + WIN_W * 78 / 100 + 10)); OB_W=$((WIN_X + WIN_W - OB_X - 4))
CHART_AREA="$((WIN_W * 78 / 100 - 80))x$((WIN_H - 100))+$((WIN_X + 10))+$((WIN_Y + 60))"
HEADER_AREA="$((WIN_W * 78 / 100))x36+${WIN_X}+${WIN_Y}"
OB_AREA="${OB_W}x$((WIN_H - 80))+${OB_X}+$((WIN_Y + 70))"

BULL="rgb(18,184,135)"          # candles and bid prices
BEAR="rgb(237,77,94)"           # candles and ask prices
BID_BAR="rgb(21,48,45)"         # bull at alpha 0.15 over the window background
ASK_BAR="rgb(54,32,39)"         # bear at alpha 0.15 over the window background
SELECTED_BUTTON="rgb(70,76,83)" # the selected interval button
GOLD="rgb(232,161,33)"          # the accent: the chart header's symbol
DESK_TITLE="200x36+1058+60"     # the desk's white "TRADING DESK"
SYMBOL_AREA="200x36+${WIN_X}+${WIN_Y}"

# --- start-up, offline at first ----------------------------------------------------------
export SSL_CERT_FILE="$CA"
start_app
wait_for 60 window_exists || fail "no window"
sleep 6 # the start-up requests and the first stream attempts are refused
screenshot "$SHOTS/market_tab_offline.png"
kill -USR1 "$EXCHANGE_PID"
wait_for 10 logged "answering" || fail "the test exchange did not start answering"
wait_for 90 logged "request /api/v3/depth?symbol=BTCUSDT" || fail "no depth snapshot was asked for"
wait_for 90 logged "interval=15m" || fail "no 15-minute candles were asked for"
wait_for 60 grep -q '^session ' "$EXLOG" || fail "the stream was never opened"

xdotool mousemove 5 795 # away from every button
shot="$DATA_DIR/market.png"
ok=""
for _ in $(seq 1 60); do
  screenshot "$shot"
  if above "$(share "$shot" "$CHART_AREA" "$BULL")" 0.001 && above "$(share "$shot" "$CHART_AREA" "$BEAR")" 0.001 &&
    above "$(share "$shot" "$OB_AREA" "$BID_BAR")" 0.01 && above "$(share "$shot" "$OB_AREA" "$ASK_BAR")" 0.01; then
    ok=1
    break
  fi
  sleep 0.5
done
cp "$shot" "$SHOTS/market_tab.png"
[ -n "$ok" ] || fail "the market tab shows no candles or no order book (see $SHOTS/market_tab.png)"

# --- first use: the desk beside the chart window, apart; a click on the chart hides nothing
desk_shown() { above "$(text_share "$1" "$DESK_TITLE" "rgb(255,255,255)")" 0.005; }
desk_shown "$shot" || fail "no desk beside the chart window (see $SHOTS/market_tab.png)"
above "$(text_share "$shot" "$SYMBOL_AREA" "$GOLD")" 0.002 || fail "the chart header's symbol is covered"
gesture "mousemove $((WIN_X + 300)) $((WIN_Y + 300))" "click 1" "mousemove 5 795"
frame_drawn
screenshot "$shot"
cp "$shot" "$SHOTS/market_tab_chart_clicked.png"
desk_shown "$shot" || fail "a click on the chart hid the desk (see $SHOTS/market_tab_chart_clicked.png)"

# --- the client's book is the exchange's --------------------------------------------------
STATE=""
for _ in $(seq 1 30); do
  STATE=$(client_state)
  if near "$(state_value bids 3)" "$EXPECT_BID" 0.001 && near "$(state_value asks 3)" "$EXPECT_ASK" 0.001 &&
    near "$(state_value last)" "$EXPECT_LAST" 0.01; then
    break
  fi
  sleep 0.5
done
echo "client state: $(tr '\n' ' ' <<<"$STATE")"
[ -n "$STATE" ] || fail "could not read the client's state with gdb"
near "$(state_value bids 3)" "$EXPECT_BID" 0.001 || fail "best bid $(state_value bids 3), served $EXPECT_BID"
near "$(state_value asks 3)" "$EXPECT_ASK" 0.001 || fail "best ask $(state_value asks 3), served $EXPECT_ASK"
near "$(state_value last)" "$EXPECT_LAST" 0.01 || fail "last price $(state_value last), served $EXPECT_LAST"
[ "$(state_value bids)" -ge 40 ] && [ "$(state_value asks)" -ge 39 ] || fail "book sizes: $STATE"
[ "$(state_value interval)" = "15m" ] || fail "chart interval $(state_value interval), not 15m"
# The whole history (300 intervals back), not only the bars the stream brought.
for _ in $(seq 1 60); do
  [ "$(state_value history)" -ge 290 ] 2>/dev/null && break
  sleep 1
  STATE=$(client_state)
done
[ "$(state_value history)" -ge 290 ] 2>/dev/null || fail "the chart holds $(state_value history) candles after the offline start"

# --- ... and the screen shows it: the best bid (12 units, from the stream) has the only
# full-width bid bar, at the top of the bids; the best ask (30006: 0.8 of the widest
# 1.4 shown) sits lowest among the asks, next to the last price.
screenshot "$shot"
cp "$shot" "$SHOTS/market_book.png"
OB_TOP=$((WIN_Y + 70))
# rows PNG COLOUR: first and last row (relative to the order-book area) whose
# share of bar pixels is above 20 % (text edges stay below).
rows() {
  convert "$1" -crop "$OB_AREA" +repage -fuzz 3% -fill white -opaque "$2" -fill black +opaque white \
    -colorspace Gray -scale "1x$((WIN_H - 80))!" -depth 8 txt:- |
    awk -F'[,:() ]+' 'NR > 1 && $(NF-1) / 255.0 > 0.2 { if (first == "") first = $2; last = $2 }
      END { print first, last }'
}
# row_share PNG COLOUR Y0 Y1: share of bar pixels over rows Y0..Y1 of the order-book area.
row_share() { share "$1" "${OB_W}x$(($4 - $3))+${OB_X}+$((OB_TOP + $3))" "$2"; }
read -r ask_first ask_last < <(rows "$shot" "$ASK_BAR")
read -r bid_first bid_last < <(rows "$shot" "$BID_BAR")
[ -n "$ask_last" ] && [ -n "$bid_first" ] || fail "no depth bars found"
[ "$ask_last" -lt "$bid_first" ] || fail "asks (rows $ask_first-$ask_last) are not above the bids ($bid_first-$bid_last)"
best_bid=$(row_share "$shot" "$BID_BAR" $((bid_first + 2)) $((bid_first + 14)))
next_bid=$(row_share "$shot" "$BID_BAR" $((bid_first + 20)) $((bid_first + 32)))
best_ask=$(row_share "$shot" "$ASK_BAR" $((ask_last - 14)) $((ask_last - 2)))
echo "bar shares: best bid $best_bid, next bid $next_bid, best ask $best_ask"
above "$best_bid" 0.6 || fail "the best bid's bar is not full width ($best_bid)"
above 0.3 "$next_bid" || fail "the second bid's bar is too wide ($next_bid)"
above "$best_ask" 0.35 && above 0.7 "$best_ask" || fail "the best ask's bar is not 0.8/1.4 of the widest ($best_ask)"

# --- switch the interval with a click -------------------------------------------------------
selected=$(box "$shot" "$HEADER_AREA" "$SELECTED_BUTTON")
read -r sw sh sx sy < <(tr 'x+' '   ' <<<"$selected")
[ "$sw" -ge 28 ] && [ "$sw" -le 40 ] || fail "no selected interval button in the chart header ($selected)"
# 15m is the third of seven buttons 32 pixels wide and 4 apart; 1m is the first.
click_x=$((WIN_X + sx + sw / 2 - 2 * 36)); click_y=$((WIN_Y + sy + sh / 2))
sessions_before=$(grep -c '^session ' "$EXLOG")
gesture "mousemove $click_x $click_y" "click 1" "mousemove 5 795"
wait_for 30 logged "symbol=BTCUSDT&interval=1m" || fail "the click on 1m asked for no 1-minute candles"
wait_for 30 bash -c "[ \$(grep -c '^session ' '$EXLOG') -gt $sessions_before ]" || fail "the stream did not resubscribe"
grep '^session ' "$EXLOG" | tail -n 1 | grep -q 'btcusdt@kline_1m' || fail "the new session lacks btcusdt@kline_1m"
grep '^session ' "$EXLOG" | tail -n 1 | grep -q 'btcusdt@kline_15m' && fail "the new session still has btcusdt@kline_15m"
for _ in $(seq 1 20); do
  STATE=$(client_state)
  [ "$(state_value interval)" = "1m" ] && break
  sleep 0.5
done
[ "$(state_value interval)" = "1m" ] || fail "the client's chart interval is $(state_value interval), not 1m"
sleep 1.5
after="$DATA_DIR/market_1m.png"
screenshot "$after"
cp "$after" "$SHOTS/market_tab_1m.png"
now_selected=$(box "$after" "$HEADER_AREA" "$SELECTED_BUTTON")
read -r _ _ nx _ < <(tr 'x+' '   ' <<<"$now_selected")
near "$nx" "$((sx - 72))" 2 || fail "the 1m button is not shown selected ($selected -> $now_selected)"
convert "$shot" -crop "$CHART_AREA" +repage "$DATA_DIR/chart_15m.png"
convert "$after" -crop "$CHART_AREA" +repage "$DATA_DIR/chart_1m.png"
changed=$(compare -metric AE -fuzz 2% "$DATA_DIR/chart_15m.png" "$DATA_DIR/chart_1m.png" null: 2>&1 | awk '{ print int($1) }')
above "$changed" 20000 || fail "the chart did not change after the switch ($changed pixels)"
above "$(share "$after" "$CHART_AREA" "$BULL")" 0.001 && above "$(share "$after" "$CHART_AREA" "$BEAR")" 0.001 ||
  fail "no candles after the switch"

# --- an outage after start-up: the client knows its data is stale until the stream is back
kill -USR2 "$EXCHANGE_PID"
wait_for 10 logged "refusing" || fail "the test exchange did not stop answering"
for _ in $(seq 1 20); do
  STATE=$(client_state)
  [ "$(state_value stream)" = 2 ] && break
  sleep 0.5
done
[ "$(state_value stream)" = 2 ] || fail "stream state $(state_value stream) during the outage, not 2 (reconnecting)"
screenshot "$shot"
cp "$shot" "$SHOTS/market_tab_reconnecting.png" # the book and ticker bar say "reconnecting..."
kill -USR1 "$EXCHANGE_PID"
for _ in $(seq 1 60); do # the stream's back-off: a few seconds
  STATE=$(client_state)
  [ "$(state_value stream)" = 1 ] && break
  sleep 0.5
done
[ "$(state_value stream)" = 1 ] || fail "stream state $(state_value stream) after the outage, not 1 (live)"

close_app

# --- a stored layout with the desk over the chart window: a click on the chart leaves the
# desk in front (without the rule the chart would hide it whole until a tab switch)
STATE_FILE="$DATA_DIR/app_state.txt"
[ -f "$STATE_FILE" ] || fail "no app_state.txt after the close"
sed -i "s/^desk_rect .*/desk_rect 58 70 320 430/" "$STATE_FILE" # the desk's place, on the line its key names
start_app
wait_for 60 window_exists || fail "no window after the restart"
OLD_DESK_TITLE="200x30+58+70"
ok=""
for _ in $(seq 1 60); do
  screenshot "$shot"
  above "$(text_share "$shot" "$OLD_DESK_TITLE" "rgb(255,255,255)")" 0.005 && { ok=1; break; }
  sleep 0.5
done
[ -n "$ok" ] || fail "the desk is not shown at its stored place over the chart (see $shot)"
gesture "mousemove $((WIN_X + 600)) $((WIN_Y + 300))" "click 1" "mousemove 5 795"
frame_drawn
screenshot "$shot"
cp "$shot" "$SHOTS/market_tab_desk_over_chart.png"
above "$(text_share "$shot" "$OLD_DESK_TITLE" "rgb(255,255,255)")" 0.005 ||
  fail "a click on the chart hid the desk lying over it (see $SHOTS/market_tab_desk_over_chart.png)"
close_app
echo "market tab test passed (best bid $EXPECT_BID, best ask $EXPECT_ASK, then 1m; the desk stays in sight)"
