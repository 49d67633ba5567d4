#!/usr/bin/env bash
# The world tab of the whole application under Xvfb. As in market_tab_test.sh,
# inside a private mount and network namespace the real host names resolve to
# 127.0.0.1 (a hosts file bound over /etc/hosts), the local test server
# (tests/tools/market_exchange --world) answers on 127.0.0.1:443 for the exchange,
# the raw-file host of the map data and the weather host, and the application
# trusts its CA through SSL_CERT_FILE. Needs root (namespaces, port 443).
# - The first countries download is cut short: the world tab says why the map data
#   is unavailable, asks again on its own and then shows the map.
# - A click on the side bar's globe shows the map: both map files were fetched,
#   and the screenshot has ocean and land in their colours, inside the canvas.
# - A click on Moscow asks the weather host for its weather and shows the panel
#   with the answer (three lines of weather text, where "Loading weather..." is
#   one, and no "Weather unavailable") and the dot
#   in the selected colour.
# - The window closes cleanly through the window system.
# Screenshots are kept in $BUILD/tests/window_shots/ for a look.
set -uo pipefail
BUILD=$1
SRC=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
HERE=$(cd "$(dirname "$0")" && pwd)

if [ "${3:-}" != "--inside" ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root (its own network namespace, port 443); run the tests as root" >&2; exit 77; }
  exec 9</proc/self/ns/net # where lib.sh starts the X server
  exec unshare --mount --net --propagation private bash "$HERE/world_tab_test.sh" "$BUILD" "$SRC" --inside
fi

. "$HERE/lib.sh"

SERVER="$BUILD/tests/market_exchange"
require_built "$SERVER" "$BUILD/tests/wm_close"
MAP_DATA="$SRC/tests/data/natural-earth"
[ -f "$MAP_DATA/ne_110m_admin_0_countries.geojson" ] || fail "no map test data in $MAP_DATA"
make_shots_dir

# --- the namespace: loopback up, every host name on it ---------------------------------
ip link set lo up || fail "cannot bring loopback up"
HOSTS=$(mktemp /tmp/zelkmar_hosts_XXXXXX)
{ cat /etc/hosts
  echo "127.0.0.1 api.binance.com stream.binance.com raw.githubusercontent.com api.open-meteo.com"; } >"$HOSTS"
mount --bind "$HOSTS" /etc/hosts || fail "cannot bind a hosts file over /etc/hosts"
getent hosts raw.githubusercontent.com | grep -q '^127\.0\.0\.1' || fail "the raw-file host does not resolve to 127.0.0.1"

start_xvfb 1280x800
make_data_dir
LOG="$DATA_DIR/server.log"
"$SERVER" --world "$MAP_DATA" --cut-first >"$LOG" 2>"$DATA_DIR/server.err" &
SERVER_PID=$!
stop_server() { kill -TERM "$SERVER_PID" 2>/dev/null; wait "$SERVER_PID" 2>/dev/null; }
trap 'stop_server; cleanup' EXIT
for _ in $(seq 1 100); do grep -q '^ready' "$LOG" && break; sleep 0.1; done
grep -q '^ready' "$LOG" || fail "the test server did not start: $(cat "$DATA_DIR/server.err")"
CA=$(awk '/^ca /{ print $2 }' "$LOG")

logged() { grep -qF -- "$1" "$LOG"; }
# text_share PNG GEOMETRY COLOUR: the share of pixels near COLOUR, anti-aliased text included.
text_share() { colour_share "$1" "$2" "$3" 15%; }
# share PNG GEOMETRY COLOUR: share of the pixels in the area that have COLOUR.
share() { colour_share "$1" "$2" "$3" 1%; }

OCEAN="rgb(3,3,5)"          # (0.01, 0.01, 0.02) on the night side
LAND="rgb(15,15,20)"        # (0.06, 0.06, 0.08) on the night side
OCEAN_LIT="rgb(21,20,20)"   # the ocean under the daylight tint (1, 0.97, 0.85, 0.07)
LAND_LIT="rgb(32,31,34)"    # the land under the tint
SELECTED="rgb(64,115,235)"  # the selected city's dot (0.25, 0.45, 0.92)
MISSING="rgb(204,102,102)"  # "Weather unavailable" (0.8, 0.4, 0.4)

# --- start-up and the world tab ------------------------------------------------------------
export SSL_CERT_FILE="$CA"
start_app
wait_for 60 window_exists || fail "no window"
wait_for 60 logged "request /nvkelso/natural-earth-vector/master/geojson/ne_110m_admin_0_countries.geojson" ||
  fail "the countries file was never asked for"
wait_for 60 logged "request /nvkelso/natural-earth-vector/master/geojson/ne_110m_populated_places.geojson" ||
  fail "the cities file was never asked for"
wait_for 60 logo_drawn || fail "the side bar was never drawn"
gesture "mousemove 19 233" "click 1" "mousemove 5 795" # the globe: fifth tab button

# The canvas: right of the side bar (38) to the screen's edge, below the header to the bottom.
MAP_AREA="1242x700+38+100"
shot="$DATA_DIR/world.png"

# The cut download: the reason in the middle of the canvas, in the error colour, until the retry.
ERROR_AREA="900x80+$((38 + 171))+410"
seen=""
for _ in $(seq 1 100); do
  screenshot "$shot"
  if above "$(text_share "$shot" "$ERROR_AREA" "$MISSING")" 0.002; then seen=1; break; fi
  above "$(share "$shot" "$MAP_AREA" "$LAND")" 0.05 && break # the map came first
  sleep 0.2
done
cp "$shot" "$SHOTS/world_tab_cut.png"
[ -n "$seen" ] || fail "no reason shown for the cut map download (see $SHOTS/world_tab_cut.png)"
ok=""
for _ in $(seq 1 60); do
  screenshot "$shot"
  ocean=$(awk -v a="$(share "$shot" "$MAP_AREA" "$OCEAN")" -v b="$(share "$shot" "$MAP_AREA" "$OCEAN_LIT")" 'BEGIN { print a + b }')
  land=$(awk -v a="$(share "$shot" "$MAP_AREA" "$LAND")" -v b="$(share "$shot" "$MAP_AREA" "$LAND_LIT")" 'BEGIN { print a + b }')
  if above "$ocean" 0.4 && above "$land" 0.1 && above 0.5 "$land"; then
    ok=1
    break
  fi
  sleep 0.5
done
cp "$shot" "$SHOTS/world_tab.png"
echo "ocean share $ocean, land share $land"
[ -n "$ok" ] || fail "the world tab shows no map (see $SHOTS/world_tab.png)"
[ "$(grep -c "request /nvkelso/natural-earth-vector/master/geojson/ne_110m_admin_0_countries.geojson" "$LOG")" -ge 2 ] ||
  fail "the countries file was not asked for again"
above "$(share "$shot" "$MAP_AREA" "$OCEAN")" 0.05 || fail "no night-side ocean"
above "$(share "$shot" "$MAP_AREA" "$OCEAN_LIT")" 0.05 || fail "no daylight over the ocean"

# --- where the canvas starts: the first row of map colours below the header ------------------
top=$(convert "$shot" -crop 1242x200+38+52 +repage -fuzz 2% -fill white -opaque "$OCEAN" -fill white -opaque "$OCEAN_LIT" \
  -fill black +opaque white -colorspace Gray -scale '1x200!' -depth 8 txt:- |
  awk -F'[,:() ]+' 'NR > 1 && $(NF-1) / 255.0 > 0.5 { print $2; exit }')
[ -n "$top" ] || fail "cannot find the top of the canvas"
CANVAS_Y=$((52 + top)); CANVAS_X=38; CANVAS_W=1242; CANVAS_H=$((800 - CANVAS_Y))

# Moscow (55.7522 N, 37.6156 E in the data) at the fit zoom: the map's height fills the canvas.
read -r CITY_X CITY_Y < <(awk -v x0="$CANVAS_X" -v y0="$CANVAS_Y" -v w="$CANVAS_W" -v h="$CANVAS_H" 'BEGIN {
  zoom = h / 1150; pan_x = (w - 2070 * zoom) / 2; pan_y = 75 * zoom; lat = 55.7522; lon = 37.6156;
  x = x0 + pan_x + zoom * 2070 * (lon + 180) / 360;
  y = y0 + pan_y + zoom * (((90 - lat) / 180 * 1000 - 500) * 1.15 + 500);
  printf "%d %d\n", x + 0.5, y + 0.5 }')
echo "canvas top $CANVAS_Y, Moscow at $CITY_X,$CITY_Y"
gesture "mousemove $CITY_X $CITY_Y" "click 1"
wait_for 30 logged "request /v1/forecast?latitude=55.75" || fail "the click on Moscow asked for no weather"

PANEL="$((320 - 20))x$((145 - 80))+$((CANVAS_X + CANVAS_W - 15 - 320 + 10))+$((CANVAS_Y + 15 + 75))" # below the divider
# text_rows PNG: rows of the panel's weather part with light text pixels.
text_rows() {
  convert "$1" -crop "$PANEL" +repage -threshold 45% -colorspace Gray -scale "1x$((145 - 80))!" -depth 8 txt:- |
    awk -F'[,:() ]+' 'NR > 1 && $(NF-1) > 0 { n++ } END { print n + 0 }'
}
ok=""
for _ in $(seq 1 40); do
  screenshot "$shot"
  rows=$(text_rows "$shot")
  if [ "$rows" -ge 20 ] && ! above "$(share "$shot" "$PANEL" "$MISSING")" 0.001; then
    ok=1
    break
  fi
  sleep 0.25
done
cp "$shot" "$SHOTS/world_weather.png"
[ -n "$ok" ] || fail "the panel shows no weather ($rows text rows; see $SHOTS/world_weather.png)"
# The dot is a few pixels across and anti-aliased: any bluish pixel near the click.
blue=$(convert "$shot" -crop "12x12+$((CITY_X - 6))+$((CITY_Y - 6))" +repage -fuzz 12% -fill white -opaque "$SELECTED" \
  -fill black +opaque white -colorspace Gray -format "%[fx:mean]" info:)
above "$blue" 0.01 || fail "Moscow's dot is not shown selected ($blue)"

close_app
echo "world tab test passed (map drawn, Moscow's weather shown)"
