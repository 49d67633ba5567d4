#!/usr/bin/env bash
# The AI advice panel in the whole application under Xvfb (1920 x 1080), against the
# local test exchange (see market_tab_test.sh for the namespace):
# - without advice.gguf in the data folder the market tab has no panel;
# - with a model there (the tiny test model with a real tokeniser) the panel sits
#   below and right of the chart, and a click on "Ask AI Advice" brings an answer;
# - with a damaged advice.gguf the panel shows one line saying why.
# Screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
SRC=${2:-}
HERE=$(cd "$(dirname "$0")" && pwd)

. "$HERE/lib.sh"
. "$HERE/exchange_lib.sh"
enter_exchange_namespace "$HERE/advice_panel_test.sh" "$BUILD" "$SRC" "${3:-}"

require_built "$BUILD/tests/market_exchange" "$BUILD/tests/advice_model_tool" "$BUILD/tests/wm_close"
make_shots_dir
SCREEN_SIZE=1920x1080 start_exchange_session
export SSL_CERT_FILE="$CA"

# The panel's place at scale 1 on 1920 x 1080: the controls box at (1058, 670), the
# assistant below it at (1058, 740), 852 x 330.
PANEL_AREA="852x400+1058+670"
TEXT_AREA="830x260+1068+800"
BUTTON_X=1110; BUTTON_Y=772
BACKGROUND="rgb(27,29,35)" # the clear colour, which the windows' background repeats

# run_market_tab SHOT: starts the application, waits for the chart's candles and
# takes a screenshot into $DATA_DIR/SHOT.png.
run_market_tab() {
  echo "phase: $1"
  display_ready || fail "the X server does not accept connections"
  start_app
  wait_for 60 window_exists || fail "no window"
  wait_for 90 logged "interval=15m" || fail "no 15-minute candles were asked for"
  xdotool mousemove 5 1075
  sleep 3
  screenshot "$DATA_DIR/$1.png"
  cp "$DATA_DIR/$1.png" "$SHOTS/advice_$1.png"
}
# display_ready: polls until the X server accepts a client (it resets when the last
# client of a previous run has gone).
display_ready() {
  local i
  for i in $(seq 1 100); do
    xdotool getmouselocation >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
# ink PNG GEOMETRY: share of the area's pixels that are not background (text, frames).
ink() { awk -v s="$(share "$1" "$2" "$BACKGROUND")" 'BEGIN { print 1 - s }'; }

# --- no model: no panel -----------------------------------------------------------------
run_market_tab no_model
close_app
above 0.001 "$(ink "$DATA_DIR/no_model.png" "$PANEL_AREA")" || fail "something is drawn where the panel would be"

# --- a model: the panel, and an answer -------------------------------------------------
"$BUILD/tests/advice_model_tool" "$DATA_DIR/advice.gguf" || fail "could not write the model"
run_market_tab model
above "$(ink "$DATA_DIR/model.png" "$PANEL_AREA")" 0.005 || fail "no panel with a model file"
before=$(ink "$DATA_DIR/model.png" "$TEXT_AREA")
xdotool mousemove $BUTTON_X $BUTTON_Y sleep 0.2 click 1 sleep 0.2 mousemove 5 1075
answered=""
for _ in $(seq 1 60); do
  sleep 1
  screenshot "$DATA_DIR/answer.png"
  if above "$(ink "$DATA_DIR/answer.png" "$TEXT_AREA")" "$(awk -v b="$before" 'BEGIN { print b * 3 + 0.02 }')"; then
    answered=1
    break
  fi
done
cp "$DATA_DIR/answer.png" "$SHOTS/advice_answer.png"
[ -n "$answered" ] || fail "no answer text appeared after the click (see $SHOTS/advice_answer.png)"
close_app

# --- a damaged model: the panel says why ----------------------------------------------
echo "not a model" >"$DATA_DIR/advice.gguf"
run_market_tab damaged
close_app
above "$(ink "$DATA_DIR/damaged.png" "$PANEL_AREA")" 0.002 || fail "no panel with a damaged model file"
echo "advice panel test passed"
