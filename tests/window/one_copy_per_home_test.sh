#!/usr/bin/env bash
# One running copy per data folder. A second start on a folder in use (a user's
# double click) says so in a small window of its own and on standard error, and
# exits with status 255 without changing anything in the folder; without a
# display it says so on standard error alone; the same with the lock file deleted
# or replaced by a rename while the first copy runs. After the first copy is
# killed (a crash), a start works: the lock went with the process.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"
NOTICE_TITLE="Zelkmar - data folder in use"
SECOND_PID=""
SECOND_ERR=$(mktemp /tmp/zelkmar_second_XXXXXX)
trap 'cleanup; [ -n "$SECOND_PID" ] && kill -9 "$SECOND_PID" 2>/dev/null; rm -f "$SECOND_ERR"' EXIT

notice_exists() { timeout 10 "$BUILD/tests/wm_close" --probe "$NOTICE_TITLE" >/dev/null 2>&1; }
# Every entry of the data folder with its size, time and mode (the first copy's
# own logs left out: the test writes them).
snapshot() {
  (cd "$DATA_DIR" && find . \( -name stdout.log -o -name stderr.log \) -prune -o -printf '%p %s %T@ %m\n' | sort)
}

start_xvfb 1280x800
make_data_dir
make_shots_dir
start_app
wait_for 30 window_exists || fail "no window within 30 s: $(tail -5 "$DATA_DIR/stderr.log")"
wait_for 30 test -f "$DATA_DIR/app_state.txt" || fail "the first copy saved no app_state.txt"
[ "$(cat "$DATA_DIR/zelkmar.lock")" = "$APP_PID" ] || fail "the lock file does not name the running copy"

# The first copy is held still, so that whatever changes in the folder now is the second's.
kill -STOP "$APP_PID"
before=$(snapshot)

# --- a second start, with a display ----------------------------------------------
(cd "$DATA_DIR" && exec ./zelkmar >/dev/null 2>"$SECOND_ERR") &
SECOND_PID=$!
for _ in $(seq 1 150); do
  notice_exists && break
  kill -0 "$SECOND_PID" 2>/dev/null || break
  sleep 0.1
done
notice_exists || fail "the second copy showed no window: $(cat "$SECOND_ERR")"
screenshot "$SHOTS/one_copy_per_home_notice.png"
timeout 30 "$BUILD/tests/wm_close" "$NOTICE_TITLE" || fail "the notice window could not be closed"
for _ in $(seq 1 100); do kill -0 "$SECOND_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$SECOND_PID" 2>/dev/null && fail "the second copy did not end after its notice was closed"
wait "$SECOND_PID"
status=$?
SECOND_PID=""
[ $status -eq 255 ] || fail "the second copy exited with $status (expected 255): $(cat "$SECOND_ERR")"
[ "$(wc -l <"$SECOND_ERR")" -eq 1 ] || fail "expected one line on standard error: $(cat "$SECOND_ERR")"
grep -q "is in use by another running copy (process $APP_PID)" "$SECOND_ERR" ||
  fail "the line does not say the folder is in use: $(cat "$SECOND_ERR")"

# --- a second start, without a display -----------------------------------------------
(cd "$DATA_DIR" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 ./zelkmar >/dev/null 2>"$SECOND_ERR")
status=$?
[ $status -eq 255 ] || fail "without a display the second copy exited with $status (expected 255)"
[ "$(wc -l <"$SECOND_ERR")" -eq 1 ] || fail "expected one line without a display: $(cat "$SECOND_ERR")"
grep -q "in use by another running copy" "$SECOND_ERR" || fail "without a display: $(cat "$SECOND_ERR")"

after=$(snapshot)
[ "$before" = "$after" ] || fail "a second copy changed the data folder: $(diff <(echo "$before") <(echo "$after"))"

# --- the lock file deleted, then replaced by a rename (a restore, a sync tool) -------------
# The first copy still holds the folder: a second start is refused all the same,
# names no process (the file at the name is not the holder's) and changes nothing.
for change in deleted replaced; do
  if [ $change = deleted ]; then
    rm -f "$DATA_DIR/zelkmar.lock"
  else
    echo 4242 >"$DATA_DIR/restored.lock" && mv "$DATA_DIR/restored.lock" "$DATA_DIR/zelkmar.lock"
  fi
  before=$(snapshot)
  (cd "$DATA_DIR" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 ./zelkmar >/dev/null 2>"$SECOND_ERR")
  status=$?
  [ $status -eq 255 ] || fail "with the lock file $change, a second copy exited with $status: $(cat "$SECOND_ERR")"
  grep -q "in use by another running copy; nothing was changed" "$SECOND_ERR" ||
    fail "with the lock file $change: $(cat "$SECOND_ERR")"
  after=$(snapshot)
  [ "$before" = "$after" ] || fail "with the lock file $change, a second copy changed the folder: $(diff <(echo "$before") <(echo "$after"))"
done
kill -CONT "$APP_PID"
window_exists || fail "the first copy's window is gone"

# --- the first copy crashes: the folder is free again ----------------------------------
kill -9 "$APP_PID"
wait "$APP_PID" 2>/dev/null
start_app
wait_for 30 window_exists || fail "no start after the holder was killed: $(tail -5 "$DATA_DIR/stderr.log")"
[ "$(cat "$DATA_DIR/zelkmar.lock")" = "$APP_PID" ] || fail "the lock file does not name the new copy"
close_app
echo "one copy per home test passed"
