#!/usr/bin/env bash
# The AI advice panel in the whole application under Xvfb (1920 x 1080), against the
# local test exchange (see market_tab_test.sh for the namespace):
# - without advice.gguf in the data folder the market tab has no panel;
# - with a model there (the tiny test model with a real tokeniser) and a chart window
#   the user enlarged earlier, the panel opens clear of the chart and the desk, and
#   after a click on the chart "Ask AI Advice" still brings an answer; that place is
#   not stored in app_state.txt (only a place the user gives the panel is);
# - with a damaged advice.gguf the panel opens at a place stored for it and says why,
#   and stays in front of a chart stored over it after a click on the chart.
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

# Where the panel opens at first use, at scale 1 on 1920 x 1080: below and right of the
# chart, the strip at (1058, 670), the assistant below it, 852 x 330.
PANEL_AREA="852x400+1058+670"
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

# A window's place in the state file, each on the line its key names.
set_place() { sed -i "s/^$1 .*/$1 $2/" "$DATA_DIR/app_state.txt"; }
stored_place() { sed -n "s/^$1 //p" "$DATA_DIR/app_state.txt"; }

# --- a model, and a chart the user enlarged: the panel beside it, and an answer ----------
# The chart as the user left it (50 60 1400 1000), the desk to its right (1460 60 450 500):
# the panel takes the room below the desk, the strip at (1460, 570), the assistant below
# it at (1460, 640), 450 x 430.
set_place market_rect "50 60 1400 1000"
set_place desk_rect "1460 60 450 500"
PANEL_AREA="450x500+1460+570"
TEXT_AREA="430x360+1470+700"
BUTTON_X=1512; BUTTON_Y=672
"$BUILD/tests/advice_model_tool" "$DATA_DIR/advice.gguf" || fail "could not write the model"
run_market_tab model
above "$(ink "$DATA_DIR/model.png" "$PANEL_AREA")" 0.005 || fail "no panel beside the enlarged chart"
before=$(ink "$DATA_DIR/model.png" "$TEXT_AREA")
gesture "mousemove 700 500" "click 1" # on the chart
gesture "mousemove $BUTTON_X $BUTTON_Y" "click 1" "mousemove 5 1075"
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
[ -n "$answered" ] || fail "no answer text appeared after the clicks (see $SHOTS/advice_answer.png)"
close_app
stored=$(stored_place spare_rect)
[ "$stored" = "-1 -1 -1 -1" ] || fail "the panel's first-use place was stored (\"$stored\")"

# --- a damaged model: the panel at its stored place says why, in front of the chart ------
# The panel stored where it opened above (as a user who moved it there), the chart now
# stored over most of the screen, the panel's place partly under it.
set_place spare_rect "1460 570 450 500"
set_place market_rect "40 52 1800 1000"
echo "not a model" >"$DATA_DIR/advice.gguf"
run_market_tab damaged
gesture "mousemove 700 500" "click 1" "mousemove 5 1075" # on the chart
frame_drawn
screenshot "$DATA_DIR/damaged_click.png"
cp "$DATA_DIR/damaged_click.png" "$SHOTS/advice_damaged_click.png"
close_app
PROBLEM_RED="rgb(230,77,77)"
for shot in damaged damaged_click; do
  above "$(text_share "$DATA_DIR/$shot.png" "$TEXT_AREA" "$PROBLEM_RED")" 0.002 ||
    fail "no reason shown at the panel's stored place (see $SHOTS/advice_$shot.png)"
done
echo "advice panel test passed"
