# Helpers shared by the real-window tests. Source it; $BUILD is the build tree.
# Each test gets its own Xvfb display and a temporary data folder holding a copy
# of the executable (the data folder is the executable's folder).

WINDOW_TITLE="Zelkmar - Intelligent Varnolux"

fail() { echo "FAIL: $*" >&2; exit 1; }

# start_xvfb WIDTHxHEIGHT: starts Xvfb on a display it chooses itself (-displayfd, so
# no race with other servers on the machine) and exports DISPLAY.
start_xvfb() {
  local size=${1:-1280x800}
  local numfile
  numfile=$(mktemp /tmp/zelkmar_xvfb_XXXXXX)
  Xvfb -displayfd 3 -screen 0 ${size}x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  local n=""
  for _ in $(seq 1 300); do
    # The number is written, with its newline, once the server accepts connections.
    if [ "$(wc -l <"$numfile")" -ge 1 ]; then n=$(head -n 1 "$numfile"); break; fi
    kill -0 $XVFB_PID 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numfile"
  if [ -z "$n" ]; then
    kill $XVFB_PID 2>/dev/null
    wait $XVFB_PID 2>/dev/null
    fail "no Xvfb display could be started"
  fi
  export DISPLAY=:$n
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
  (cd "$DATA_DIR" && exec ./zelkmar >"$DATA_DIR/stdout.log" 2>"$DATA_DIR/stderr.log") &
  APP_PID=$!
}

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local secs=$1; shift
  local i
  for i in $(seq 1 $((secs * 10))); do
    "$@" && return 0
    kill -0 "$APP_PID" 2>/dev/null || fail "application exited early: $(tail -5 "$DATA_DIR/stderr.log")"
    sleep 0.1
  done
  return 1
}

window_exists() { "$BUILD/tests/wm_close" --probe "$WINDOW_TITLE" >/dev/null 2>&1; }

# close_app: closes the window through the window system and checks exit status 0.
close_app() {
  "$BUILD/tests/wm_close" "$WINDOW_TITLE" || fail "window not found for closing"
  local i
  for i in $(seq 1 300); do
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$APP_PID" 2>/dev/null && { kill -9 "$APP_PID"; fail "application did not exit after close"; }
  wait "$APP_PID"
  local status=$?
  [ $status -eq 0 ] || fail "exit status $status: $(tail -5 "$DATA_DIR/stderr.log")"
}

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

screenshot() { import -window root "$1" 2>/dev/null || fail "screenshot failed"; }

cleanup() {
  [ -n "${APP_PID:-}" ] && kill -9 "$APP_PID" 2>/dev/null
  # Waited for, so that its display's files are gone before the next test looks
  # for a free display.
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  [ -n "${DATA_DIR:-}" ] && [ -z "${KEEP_DATA:-}" ] && rm -rf "$DATA_DIR"
  return 0
}
trap cleanup EXIT
