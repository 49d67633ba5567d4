#!/usr/bin/env bash
# The candlestick chart in a real window under Xvfb, with candles that the exchange
# client fetched from the local test exchange (tests/tools/chart_host.cpp):
# - rising and falling candles in their colours in the price pane, volume bars in
#   the volume pane (checked on a screenshot);
# - the mouse wheel zooms the time axis, a left drag pans it, and panning to the
#   oldest candle loads older history;
# - the window closes cleanly through the window system.
# Screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"
WINDOW_TITLE="Chart Host"

HOST="$BUILD/tests/chart_host"
require_built "$HOST"
make_shots_dir

# share PNG GEOMETRY COLOUR: share of the pixels in the area that have COLOUR.
share() { colour_share "$1" "$2" "$3" 3%; }
last_view() { grep '^view ' "$DATA_DIR/stdout.log" | tail -n 1; }
span_of() { awk '{ printf "%.3f", $3 - $2 }' <<<"$1"; }
min_of() { awk '{ print $2 }' <<<"$1"; }
# wait_view_change SECONDS VIEW: waits until the logged view differs from VIEW.
wait_view_change() { wait_for "$1" bash -c "[ \"\$(grep '^view ' '$DATA_DIR/stdout.log' | tail -n 1)\" != '$2' ]"; }

BULL="rgb(18,184,135)"       # UIStyle::chart.bull
BEAR="rgb(237,77,94)"        # UIStyle::chart.bear
BULL_VOLUME="rgb(20,88,71)"  # bull at alpha 0.4 over the window background (22,24,29)
BEAR_VOLUME="rgb(108,45,55)" # bear at alpha 0.4 over the window background

start_xvfb 1280x800
DATA_DIR=$(mktemp -d /tmp/zelkmar_chart_XXXXXX)
(cd "$DATA_DIR" && exec "$HOST" >"$DATA_DIR/stdout.log" 2>"$DATA_DIR/stderr.log") &
APP_PID=$!
wait_for 60 grep -q '^ready' "$DATA_DIR/stdout.log" || fail "the chart did not come up: $(cat "$DATA_DIR/stderr.log")"
read -r _ count plot_w plot_h < <(grep '^ready' "$DATA_DIR/stdout.log")
[ "$count" -ge 400 ] || fail "only $count candles arrived from the test exchange"
[ "$plot_h" -ge 300 ] || fail "price plot only $plot_h pixels high"

# --- colours on a screenshot -------------------------------------------------------
shot="$DATA_DIR/chart.png"
sleep 0.5
screenshot "$shot"
cp "$shot" "$SHOTS/chart.png"
price_area="${plot_w}x$((plot_h - 2))+0+0"
volume_area="${plot_w}x$((800 - plot_h - 60))+0+$((plot_h + 12))"
above "$(share "$shot" "$price_area" "$BULL")" 0.003 || fail "no rising candles in the price pane"
above "$(share "$shot" "$price_area" "$BEAR")" 0.003 || fail "no falling candles in the price pane"
above "$(share "$shot" "$volume_area" "$BULL_VOLUME")" 0.01 || fail "no rising volume bars in the volume pane"
above "$(share "$shot" "$volume_area" "$BEAR_VOLUME")" 0.01 || fail "no falling volume bars in the volume pane"
above 0.0005 "$(share "$shot" "$volume_area" "$BULL")" || fail "candle colour in the volume pane"

# --- zoom by wheel ---------------------------------------------------------------
view0=$(last_view)
[ -n "$view0" ] || fail "no view logged"
gesture "mousemove 640 $((plot_h / 2))" "click 4" "click 4" "click 4"
wait_view_change 10 "$view0" || fail "the wheel did not zoom"
sleep 0.5
view1=$(last_view)
above "$(span_of "$view0")" "$(span_of "$view1")" || fail "wheel up did not zoom in: $view0 -> $view1"
screenshot "$shot"
cp "$shot" "$SHOTS/chart_zoomed.png"
gesture "click 5" "click 5" "click 5" "click 5" "click 5" "click 5"
sleep 0.5
view2=$(last_view)
above "$(span_of "$view2")" "$(span_of "$view0")" || fail "wheel down did not zoom out: $view0 -> $view2"

# --- pan by left drag, up to the oldest candle: older history arrives -----------------
drag_right() {
  gesture "mousemove 200 $((plot_h / 2))" "mousedown 1" "mousemove 500 $((plot_h / 2))" \
    "mousemove 800 $((plot_h / 2))" "mousemove 1100 $((plot_h / 2))" "mouseup 1"
}
before=$(last_view)
drag_right
after=$(last_view)
above "$(min_of "$before")" "$(min_of "$after")" || fail "dragging right did not show earlier candles: $before -> $after"
for _ in $(seq 1 12); do
  grep -q '^candles ' "$DATA_DIR/stdout.log" && break
  drag_right
done
grep -q '^candles ' "$DATA_DIR/stdout.log" || fail "panning to the oldest candle loaded no older history"
more=$(grep '^candles ' "$DATA_DIR/stdout.log" | tail -n 1 | awk '{ print $2 }')
[ "$more" -gt "$count" ] || fail "history did not grow: $count -> $more"
screenshot "$shot"
cp "$shot" "$SHOTS/chart_panned.png"

close_app
echo "chart test passed ($count candles, then $more after paging)"
