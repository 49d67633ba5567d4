# Helpers shared by the real-window tests. Source it; $BUILD is the build tree.
# Each test gets its own Xvfb display and a temporary data folder holding a copy
# of the executable (the data folder is the executable's folder).

WINDOW_TITLE="Zelkmar - Intelligent Varnolux"

# fd 9: the network namespace the test started in, kept open (and inherited) when a
# test re-runs itself inside a namespace of its own; X servers run there.
if [[ "$(readlink /proc/self/fd/9 2>/dev/null)" != net:* ]]; then exec 9</proc/self/ns/net; fi

fail() { echo "FAIL: $*" >&2; exit 1; }

# start_xvfb WIDTHxHEIGHT: starts Xvfb on a display it chooses itself (-displayfd, so
# no race with other servers on the machine) and exports DISPLAY once the server
# answers a client. A server that dies while starting (servers started at the same
# moment can fail their keyboard set-up) is started again.
start_xvfb() {
  local size=${1:-1280x800}
  XVFB_SIZE=$size
  local attempt
  for attempt in 1 2 3 4 5; do
    try_start_xvfb "$size" && return 0
  done
  fail "no Xvfb display could be started"
}

try_start_xvfb() {
  local numfile n=""
  numfile=$(mktemp /tmp/zelkmar_xvfb_XXXXXX)
  # -displayfd finds a free number by its abstract socket, which is private to a
  # network namespace: a server started inside a test's namespace would take a number
  # in use outside it. So the server always runs in the namespace the test started
  # in (fd 9); the application inside reaches it through the socket file in
  # /tmp/.X11-unix.
  local in_host_net=()
  if [ "$(readlink /proc/self/ns/net)" != "$(readlink /proc/self/fd/9)" ]; then
    in_host_net=(nsenter --net=/proc/self/fd/9)
  fi
  [ -n "${XVFB_LOG:-}" ] || XVFB_LOG=$(mktemp /tmp/zelkmar_xvfb_log_XXXXXX)
  "${in_host_net[@]}" Xvfb -displayfd 3 -screen 0 ${1}x24 -nolisten tcp 3>"$numfile" >>"$XVFB_LOG" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 300); do
    if [ "$(wc -l <"$numfile")" -ge 1 ]; then n=$(head -n 1 "$numfile"); break; fi
    kill -0 $XVFB_PID 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numfile"
  if [ -n "$n" ]; then
    # The number is written once the socket listens; a client is served only
    # after the server's set-up is complete.
    for _ in $(seq 1 300); do
      kill -0 $XVFB_PID 2>/dev/null || break
      if xdpyinfo -display ":$n" >/dev/null 2>&1; then
        [ ${#in_host_net[@]} -gt 0 ] && pin_x_socket "$n"
        export DISPLAY=:$n
        return 0
      fi
      sleep 0.1
    done
  fi
  kill $XVFB_PID 2>/dev/null
  wait $XVFB_PID 2>/dev/null
  XVFB_PID=""
  return 1
}

# pin_x_socket N: inside a test's own namespaces, display N is reached through the
# socket file, which a server elsewhere that ends just as ours takes its number
# would unlink. A hard link in a private copy of the socket folder, mounted over
# it in this mount namespace, keeps it.
pin_x_socket() {
  X_PINNED=$(mktemp -d /tmp/zelkmar_x11_XXXXXX)
  ln "/tmp/.X11-unix/X$1" "$X_PINNED/X$1" && mount --bind "$X_PINNED" /tmp/.X11-unix ||
    echo "note: the X socket could not be pinned; going on without" >&2
}

# make_data_dir: a temporary data folder with the executable and the resource pack.
make_data_dir() {
  DATA_DIR=$(mktemp -d /tmp/zelkmar_window_XXXXXX)
  cp "$BUILD/app/zelkmar" "$DATA_DIR/"
  [ -f "$BUILD/app/resources.dat" ] && cp "$BUILD/app/resources.dat" "$DATA_DIR/"
  return 0
}

# start_app: runs the application in its data folder (working directory too).
start_app() {
  launch_app
  # Until the window shows or the program ends (at most about 10 s; the caller's own
  # wait goes on after that): a display the program could not open is no fault of
  # the program (seen once in a hundred runs while other X servers came and went on
  # the machine), so another server is started and the program once more.
  local i
  for i in $(seq 1 100); do
    window_exists && return 0
    kill -0 "$APP_PID" 2>/dev/null && { sleep 0.1; continue; }
    if grep -q "open display" "$DATA_DIR/stderr.log"; then
      local answers=no
      timeout 10 xdpyinfo >/dev/null 2>&1 && answers=yes
      echo "note: the program could not open $DISPLAY (the server answers a client: $answers;" \
        "its log: $(tail -n 3 "$XVFB_LOG" | tr '\n' ' ')); starting another server" >&2
      wait "$APP_PID" 2>/dev/null
      [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
      start_xvfb "$XVFB_SIZE"
      launch_app
    fi
    return 0
  done
}
launch_app() {
  (cd "$DATA_DIR" && exec ./zelkmar >"$DATA_DIR/stdout.log" 2>"$DATA_DIR/stderr.log") &
  APP_PID=$!
}

# wait_for SECONDS COMMAND...: polls until the command succeeds.
# The limit is in seconds of the clock, whatever each try costs on a busy machine.
wait_for() {
  local secs=$1; shift
  local end=$((SECONDS + secs))
  while :; do
    "$@" && return 0
    kill -0 "$APP_PID" 2>/dev/null || fail "application exited early: $(tail -5 "$DATA_DIR/stderr.log")"
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# logo_drawn: the side bar's gold logo is on screen, so a frame has been drawn and the
# next one knows its windows. A click that comes before the first frame hits nothing
# (no window exists yet to take it), so a test's first click waits for this.
logo_drawn() {
  local png
  png=$(mktemp /tmp/zelkmar_logo_XXXXXX.png)
  timeout 30 import -window root "$png" 2>/dev/null || { rm -f "$png"; return 1; }
  local gold
  gold=$(convert "$png" -crop 38x50+0+0 +repage -fx "(r > 0.6 && g > 0.35 && b < 0.35) ? 1 : 0" \
    -colorspace Gray -format "%[fx:mean]" info:)
  rm -f "$png"
  awk -v g="$gold" 'BEGIN { exit !(g > 0.05) }'
}

# Each look at the X server is bounded: a stalled server fails the test, it does not hang it.
window_exists() { timeout 10 "$BUILD/tests/wm_close" --probe "$WINDOW_TITLE" >/dev/null 2>&1; }

# frame_drawn: the window has drawn a frame that took every input sent before. It is
# asked through the window system's ping, which the window answers as it takes its
# events, once a frame: the second answer comes once the frame after the first has
# begun. However long a frame takes on a busy machine (at most 60 s).
# With $WINDOW_PID set, the window of that process (where two have the title).
frame_drawn() {
  timeout 90 "$BUILD/tests/wm_close" --ping ${WINDOW_PID:+--pid "$WINDOW_PID"} "$WINDOW_TITLE" >/dev/null 2>&1
}

# autosave_passed: the window has autosaved (every 5 s of its clock) since it took
# the input sent before the call: any frame that begins 5 s after that finds the
# last autosave 5 s old or newer, so five seconds, then a frame drawn.
autosave_passed() {
  sleep 5
  frame_drawn || fail "the window drew no frame after waiting for its autosave"
}

# gesture STEP...: input one step at a time, each step one xdotool command
# ("mousemove 10 20", "mousedown 1", "click 1", "keydown BackSpace"), the window
# drawing a frame with each step before the next is sent: a drag is seen pressed
# where it starts, on its way and let go where it ends, and a click lands where it
# is aimed before the pointer moves on.
gesture() {
  local step
  for step; do
    xdotool $step || fail "xdotool $step failed"
    frame_drawn || fail "the window drew no frame after \"$step\""
  done
}
# click_at X Y: a click there, seen there.
click_at() { gesture "mousemove $1 $2" "click 1"; }
# press_key KEY [TIMES]: presses the window sees one by one (it reads a key as held
# or not once a frame, so a press let go within one frame would be missed).
press_key() {
  local i
  for i in $(seq 1 "${2:-1}"); do gesture "keydown $1" "keyup $1"; done
}
# type_at X Y TEXT: the field there emptied and the text typed into it: all its text
# selected (Ctrl+A, held for a frame), so that the typing replaces it, however long.
type_at() {
  click_at "$1" "$2"
  gesture "keydown ctrl+a" "keyup ctrl+a"
  xdotool type --delay 40 "$3" || fail "xdotool type failed"
  frame_drawn || fail "the window drew no frame after typing"
}

# await_app_end WHAT: waits up to 30 s for the program to end (else kills it and
# fails, saying it did not end WHAT) and sets APP_STATUS to its exit status.
await_app_end() {
  local i
  for i in $(seq 1 300); do
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$APP_PID" 2>/dev/null && { kill -9 "$APP_PID"; fail "application did not exit $1"; }
  wait "$APP_PID"
  APP_STATUS=$?
}

# close_app: closes the window through the window system and checks exit status 0.
close_app() {
  timeout 30 "$BUILD/tests/wm_close" "$WINDOW_TITLE" || fail "window not found for closing"
  await_app_end "after close"
  [ $APP_STATUS -eq 0 ] || fail "exit status $APP_STATUS: $(tail -5 "$DATA_DIR/stderr.log")"
}

# accounts: the accounts in the data folder's data.bin as the accounts tool dumps
# them (name|key|secret|kind), one after the other; accounts_are TEXT: just those.
accounts() { "$TOOL" dump "$DATA_DIR/data.bin" 2>/dev/null | cut -d'|' -f1,2,3,4 | tr '\n' ' '; }
accounts_are() { [ "$(accounts)" = "$1" ]; }

# require_built TOOL...: fails unless each tool (a path) is built.
require_built() {
  local tool
  for tool; do [ -x "$tool" ] || fail "$(basename "$tool") is not built"; done
}

# make_shots_dir: $SHOTS, where a test keeps its screenshots for a look.
make_shots_dir() {
  SHOTS="$BUILD/tests/window_shots"
  mkdir -p "$SHOTS"
}

# above A B: true when the number A is greater than B.
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

screenshot() { timeout 30 import -window root "$1" 2>/dev/null || fail "screenshot failed"; }

# colour_share PNG GEOMETRY COLOUR FUZZ: share of the pixels in the area within FUZZ
# (e.g. 4%) of COLOUR. Each test wraps it as `share` with the tolerance its colours need.
colour_share() {
  convert "$1" -crop "$2" +repage -fuzz "$4" -fill white -opaque "$3" -fill black +opaque white \
    -colorspace Gray -format "%[fx:mean]" info:
}
# brightness PNG GEOMETRY: mean brightness of the area.
brightness() { convert "$1" -crop "$2" +repage -colorspace Gray -format "%[fx:mean]" info:; }

cleanup() {
  [ -n "${APP_PID:-}" ] && kill -9 "$APP_PID" 2>/dev/null
  # Waited for, so that its display's files are gone before the next test looks
  # for a free display.
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  [ -n "${DATA_DIR:-}" ] && [ -z "${KEEP_DATA:-}" ] && rm -rf "$DATA_DIR"
  [ -n "${X_PINNED:-}" ] && rm -rf "$X_PINNED"
  [ -n "${XVFB_LOG:-}" ] && rm -f "$XVFB_LOG"
  return 0
}
trap cleanup EXIT
