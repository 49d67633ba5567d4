#!/usr/bin/env bash
# The real application with damaged and hostile files in its data folder: a
# data.bin with a bad number in its first account, an app_state.txt with a title
# line of 2,000 bytes, a resource pack with a font cut short, temporary files
# left by an interrupted save, a FIFO in place of prism.bin. It starts, keeps the
# damaged data.bin's and app_state.txt's original bytes aside before its first
# write (and says so at start), keeps every account and the active one, keeps
# saving into its own folder after its executable was replaced, and exits 0.
# Started from another working directory, so a save that went astray would show.
set -uo pipefail
BUILD=$1
. "$(dirname "$0")/lib.sh"
TOOL="$BUILD/tests/accounts_tool"

start_xvfb 1280x800
make_data_dir
WORK_DIR=$(mktemp -d /tmp/zelkmar_work_XXXXXX)
trap 'cleanup; rm -rf "$WORK_DIR"' EXIT

# Three live accounts (scrambled file); the first one's view flag written "x".
"$TOOL" write "$DATA_DIR/data.bin" \
  "Main Live" KEY-ONE SECRET-ONE live ETHUSDT 1h \
  "Second" KEY-TWO SECRET-TWO live BTCUSDT 15m \
  "Third" KEY-THREE SECRET-THREE live SOLUSDT 4h || fail "could not write data.bin"
expected=$("$TOOL" dump "$DATA_DIR/data.bin") || fail "could not decode data.bin"
"$TOOL" damage "$DATA_DIR/data.bin" $'\n0 1\n' $'\nx 1\n' || fail "could not damage data.bin"
original_sum=$(sha256sum < "$DATA_DIR/data.bin")
"$TOOL" app-state "$DATA_DIR/app_state.txt" 0 || fail "could not write app_state.txt"
# The stored title (line 7) damaged: 2,000 bytes where at most 1,024 are read.
sed -i "s/^selected_strategy.*/selected_strategy $(head -c 2000 /dev/zero | tr '\0' T)/" "$DATA_DIR/app_state.txt"
app_state_sum=$(sha256sum < "$DATA_DIR/app_state.txt")

# A resource pack whose font is cut short (the icons are whole).
FONT=/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf
[ -f "$FONT" ] || fail "font $FONT not found (package fonts-jetbrains-mono)"
mkdir "$WORK_DIR/pack" && head -c 40000 "$FONT" > "$WORK_DIR/pack/JetBrainsMono-Regular.ttf"
"$BUILD/resources/pack_resources" "$DATA_DIR/resources.dat" "$WORK_DIR/pack/JetBrainsMono-Regular.ttf" \
  "$BUILD"/resources/icons/*.png || fail "could not pack resources.dat"
rm -rf "$WORK_DIR/pack"

head -c 2000000 /dev/zero > "$DATA_DIR/prism.bin.tmp"     # an interrupted save of an earlier run
echo stale > "$DATA_DIR/data.bin.tmp"
mkfifo "$DATA_DIR/prism.bin"                               # must not block the start

(cd "$WORK_DIR" && exec "$DATA_DIR/zelkmar" >"$DATA_DIR/stdout.log" 2>"$DATA_DIR/stderr.log") &
APP_PID=$!
wait_for 30 window_exists || fail "no window within 30 s: $(tail -5 "$DATA_DIR/stderr.log")"
[ ! -e "$DATA_DIR/prism.bin.tmp" ] || fail "stale prism.bin.tmp was not removed"
[ ! -e "$DATA_DIR/data.bin.tmp" ] || fail "stale data.bin.tmp was not removed"

# The damaged data.bin goes aside at once, before the first autosave (every 5 s) writes it.
wait_for 15 bash -c "ls '$DATA_DIR'/data.bin.damaged-* >/dev/null 2>&1" || fail "no damaged copy of data.bin"
kept_state=("$DATA_DIR"/app_state.txt.damaged-*)
[ ${#kept_state[@]} -eq 1 ] && [ -f "${kept_state[0]}" ] || fail "no damaged copy of app_state.txt"
[ "$(sha256sum < "${kept_state[0]}")" = "$app_state_sum" ] || fail "the app_state.txt copy does not hold its bytes"
make_shots_dir
sleep 1 # the notice is drawn in the first frames
screenshot "$SHOTS/damaged_files_app_state_notice.png"

# The executable is replaced while it runs (a rebuild or an upgrade): later saves
# still go to its folder.
rm -f "$DATA_DIR/zelkmar" && cp "$BUILD/app/zelkmar" "$DATA_DIR/zelkmar"
rm -f "$DATA_DIR/app_state.txt"
wait_for 15 test -f "$DATA_DIR/app_state.txt" || fail "app_state.txt not saved after the executable was replaced"
close_app

copies=("$DATA_DIR"/data.bin.damaged-*)
[ ${#copies[@]} -eq 1 ] || fail "expected one damaged copy, found ${#copies[@]}"
[ "$(sha256sum < "${copies[0]}")" = "$original_sum" ] || fail "the damaged copy does not hold the original bytes"
[ "$(stat -c %a "${copies[0]}")" = "600" ] || fail "the damaged copy is not private"
grep -q "data.bin.damaged-" "$DATA_DIR/stderr.log" || fail "standard error does not name the damaged copy"
grep -q "font is damaged" "$DATA_DIR/stderr.log" || fail "standard error does not report the damaged font"
grep -q "app_state.txt: line 7 (the selected strategy) is longer than 1024 bytes" "$DATA_DIR/stderr.log" ||
  fail "standard error does not report the damaged app_state.txt line"
after=$("$TOOL" dump "$DATA_DIR/data.bin") || fail "data.bin no longer decodes"
[ "$after" = "$expected" ] || fail "accounts changed: expected [$expected] got [$after]"
"$TOOL" active "$DATA_DIR/app_state.txt" | grep -qx 0 || fail "app_state.txt no longer selects the account"
# Only the GUI library's settings and the chart cache belong to the working directory.
stray=$(ls -A "$WORK_DIR" | grep -vx -e imgui.ini -e cache)
[ -z "$stray" ] || fail "data files written to the working directory: $stray"
echo "damaged files test passed"
