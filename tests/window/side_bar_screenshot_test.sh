#!/usr/bin/env bash
# The side bar in the real window: its icons are drawn (pixels other than the
# bar's background in its strip, the gold logo at the top), the logo opens the
# ABOUT popup with the big logo, the window closes cleanly through the window
# system, and a second run ends through the side bar's exit button.
# Screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"

[ -f "$BUILD/app/resources.dat" ] || fail "resources.dat is not built"
make_shots_dir

# fraction PNG GEOMETRY COLOUR: share of the pixels in the area that differ from COLOUR.
fraction_not() {
  convert "$1" -crop "$2" +repage -fuzz 6% -fill black -opaque "$3" -fill white +opaque black \
    -colorspace Gray -format "%[fx:mean]" info:
}
# gold PNG GEOMETRY: share of gold-ish pixels (the logo) in the area.
gold() {
  convert "$1" -crop "$2" +repage -fx "(r > 0.6 && g > 0.35 && b < 0.35) ? 1 : 0" \
    -colorspace Gray -format "%[fx:mean]" info:
}

BAR_BG="rgb(18,20,24)" # the side bar's background (0.071, 0.078, 0.094)
icons_drawn() {
  screenshot "$shot"
  above "$(fraction_not "$shot" 38x800+0+0 "$BAR_BG")" 0.02 && above "$(gold "$shot" 38x50+0+0)" 0.05
}

start_xvfb 1280x800
make_data_dir
shot="$DATA_DIR/shot.png"

# --- icons, ABOUT, clean close by the window system ---------------------------------
start_app
wait_for 30 window_exists || fail "no window titled '$WINDOW_TITLE'"
wait_for 30 icons_drawn || { cp "$shot" "$SHOTS/side_bar_failed.png"; fail "side bar icons not drawn"; }
cp "$shot" "$SHOTS/side_bar.png"
# Icons at the bottom too (settings and exit), and the main area left alone.
above "$(fraction_not "$shot" 38x80+0+720 "$BAR_BG")" 0.02 || fail "settings and exit icons not drawn"
main_before=$(brightness "$shot" 200x200+900+500)

click_at 19 28 # the logo
about_open() {
  screenshot "$shot"
  above "$(gold "$shot" 120x120+580+280)" 0.05
}
wait_for 10 about_open || { cp "$shot" "$SHOTS/about_failed.png"; fail "ABOUT popup with the big logo not shown"; }
cp "$shot" "$SHOTS/about.png"
main_dimmed=$(brightness "$shot" 200x200+900+500)
above "$main_before" "$main_dimmed" || fail "the modal ABOUT popup does not dim the screen"
# The popup's text lines under the logo.
above "$(fraction_not "$shot" 300x60+490+450 "rgb(22,24,29)")" 0.01 || fail "ABOUT texts not drawn"

click_at 1100 100 # outside every window closes it
about_closed() { screenshot "$shot"; ! above "$(gold "$shot" 120x120+580+280)" 0.05; }
wait_for 10 about_closed || fail "ABOUT popup did not close on a click outside"

close_app
[ -f "$DATA_DIR/app_state.txt" ] || fail "no app_state.txt after the ordered shutdown"

# --- exit button -----------------------------------------------------------------
rm -f "$DATA_DIR/app_state.txt"
start_app
wait_for 30 icons_drawn || fail "side bar icons not drawn (second run)"
gesture "mousemove 19 774"
xdotool click 1 # the exit button: the window goes, so no frame after it is waited for
for _ in $(seq 1 100); do
  kill -0 "$APP_PID" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$APP_PID" 2>/dev/null && fail "exit button did not end the application"
wait "$APP_PID"
status=$?
APP_PID=
[ $status -eq 0 ] || fail "exit status $status after the exit button"
[ -f "$DATA_DIR/app_state.txt" ] || fail "no app_state.txt after the exit button's shutdown"
echo "side bar screenshot test passed"
