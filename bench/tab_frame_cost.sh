#!/usr/bin/env bash
# What each tab of the real application costs per frame, read from outside the
# running program (bench/tab_frame_cost.py): the vertices and indices ImGui draws,
# the UI thread's time on the CPU from one frame to the next, and the whole
# process's (Mesa's rasterizing threads too, which pay for every pixel filled).
# Each build given runs at once against the local test exchange on a paper account
# with the strategies of the window tests, each on its own Xvfb screen (Mesa's
# software renderer); they are measured in turn, tab by tab, the order of the builds
# alternating from round to round, so that builds compare on the same machine in the
# same minutes. A thread's time on the CPU is its own, whatever else runs.
#
#   bash bench/tab_frame_cost.sh BUILD [BUILD...]
#
# BUILD: a Release build tree with app/zelkmar and its tests/ tools built (the
# tools write each build's own files). This tree's build/ supplies the test
# exchange, wm_close and bench/draw_layout. Needs root (its own network namespace,
# port 443), Xvfb, xdotool and, for LISTS=1, gdb.
# Settings (environment): SCREEN (1600x900); TABS ("market strategies prism
# portfolio accounts"); MEASURE seconds per tab (15); SETTLE seconds after a switch
# (4); ROUNDS (2); LISTS=1 prints each tab's draw lists with the pixels they fill and
# their largest triangles; SHOTS=DIR keeps a screenshot per build and tab; SEED=0
# runs a paper account without strategies (none seeded, no layout file); PAUSE=1
# stops the builds not being measured (SIGSTOP; a stream may reconnect after the
# pause); PIN=CPUS pins every build, its X server and the test exchange to those
# CPUs (taskset), as on a machine of that many cores; LP_NUM_THREADS=N gives Mesa N
# rasterizing threads (0: it rasterizes on the UI thread, so that its time holds the
# pixels' cost too).
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/.." && pwd)
TOOLS=${TOOLS:-$SRC/build}

if [ "${1:-}" != "--inside" ]; then
  [ $# -ge 1 ] || { sed -n '2,25p' "$0"; exit 2; }
  [ "$(id -u)" = 0 ] || { echo "needs root (a network namespace of its own, port 443)" >&2; exit 1; }
  exec unshare --mount --net --propagation private bash "$0" --inside "$@"
fi
shift
BUILDS=()
for b; do BUILDS+=("$(cd "$b" && pwd)"); done

BUILD=$TOOLS # lib.sh's tools (wm_close) and the test exchange come from this tree
. "$SRC/tests/window/lib.sh"
. "$SRC/tests/window/exchange_lib.sh"
for tool in "$TOOLS/tests/market_exchange" "$TOOLS/tests/wm_close" "$TOOLS/bench/draw_layout"; do
  [ -x "$tool" ] || fail "$tool is not built"
done
for b in "${BUILDS[@]}"; do
  for tool in app/zelkmar tests/accounts_tool tests/strategy_tool; do
    [ -x "$b/$tool" ] || fail "$b/$tool is not built"
  done
done

SCREEN=${SCREEN:-1600x900}
TABS=${TABS:-market strategies prism portfolio accounts}
MEASURE=${MEASURE:-15}
SETTLE=${SETTLE:-4}
ROUNDS=${ROUNDS:-2}
PAUSE=${PAUSE:-}
SEED=${SEED:-1}
LAYOUT=$(mktemp /tmp/zelkmar_layout_XXXXXX)
"$TOOLS/bench/draw_layout" >"$LAYOUT" || fail "draw_layout failed"
COST="python3 $HERE/tab_frame_cost.py"

# The side bar's buttons at scale 1 (x 19; the tab buttons from y 81, 38 apart; the
# settings button 64 above the screen's bottom).
SCREEN_H=${SCREEN#*x}
declare -A TAB_Y=([portfolio]=81 [market]=119 [strategies]=157 [prism]=195 [world]=233
                  [accounts]=$((SCREEN_H - 64)))

# --- the exchange, then one screen, data folder and program per build ------------------
exchange_namespace
make_data_dir # the exchange's log folder
EXCHANGE_DIR=$DATA_DIR
start_exchange --minutes 120
export SSL_CERT_FILE="$CA"
[ -n "${PIN:-}" ] && taskset -a -p -c "$PIN" "$EXCHANGE_PID" >/dev/null

declare -a DISPLAYS=() XVFBS=() DIRS=() PIDS=()
stop_all() {
  local i
  if [ -n "${SHOTS:-}" ]; then
    for i in "${!DIRS[@]}"; do cp "${DIRS[$i]}/stderr.log" "$SHOTS/stderr_$i.log" 2>/dev/null; done
    cp "$EXCHANGE_DIR/exchange.log" "$SHOTS/" 2>/dev/null
  fi
  for i in "${!PIDS[@]}"; do kill -CONT "${PIDS[$i]}" 2>/dev/null; kill -9 "${PIDS[$i]}" 2>/dev/null; done
  for i in "${!XVFBS[@]}"; do kill "${XVFBS[$i]}" 2>/dev/null; done
  stop_exchange
  rm -rf "${DIRS[@]}" "$EXCHANGE_DIR" "$LAYOUT" "${OUT:-}"
}
trap stop_all EXIT

for i in "${!BUILDS[@]}"; do
  b=${BUILDS[$i]}
  XVFB_PID=""
  start_xvfb "$SCREEN"
  [ -n "${PIN:-}" ] && taskset -a -p -c "$PIN" "$XVFB_PID" >/dev/null
  DISPLAYS[$i]=$DISPLAY
  XVFBS[$i]=$XVFB_PID
  dir=$(mktemp -d /tmp/zelkmar_cost_XXXXXX)
  DIRS[$i]=$dir
  cp "$b/app/zelkmar" "$dir/"
  [ -f "$b/app/resources.dat" ] && cp "$b/app/resources.dat" "$dir/"
  "$b/tests/accounts_tool" write "$dir/data.bin" "Paper" PAPERKEY PAPERSECRET testnet BTCUSDT 15m ||
    fail "could not write data.bin for $b"
  if [ "$SEED" = 1 ]; then
    "$b/tests/strategy_tool" app-state "$dir/app_state.txt" 0 NESTED || fail "could not write app_state.txt for $b"
    "$b/tests/strategy_tool" seed "$dir" Paper || fail "could not seed the strategies for $b"
  fi
  (cd "$dir" && exec ${PIN:+taskset -c "$PIN"} ./zelkmar >stdout.log 2>stderr.log) &
  PIDS[$i]=$!
done

# Every program up, with the market's data in (then all paused with PAUSE=1).
for i in "${!BUILDS[@]}"; do
  export DISPLAY=${DISPLAYS[$i]}
  APP_PID=${PIDS[$i]}
  DATA_DIR=${DIRS[$i]}
  wait_for 60 window_exists || fail "no window for ${BUILDS[$i]}"
done
sleep 20 # start-up: history, book snapshot, the stream
[ -n "$PAUSE" ] && for pid in "${PIDS[@]}"; do kill -STOP "$pid"; done

# measure I TAB: build I on TAB for MEASURE seconds; prints one result line.
measure() {
  local i=$1 tab=$2
  export DISPLAY=${DISPLAYS[$i]}
  APP_PID=${PIDS[$i]}
  [ -n "$PAUSE" ] && kill -CONT "$APP_PID"
  gesture "mousemove 19 ${TAB_Y[$tab]}" "mousedown 1" "mouseup 1" "mousemove $((${SCREEN%x*} - 5)) $((SCREEN_H - 5))"
  sleep "$SETTLE"
  local result
  result=$($COST watch "$LAYOUT" "$APP_PID" "$MEASURE")
  if [ -n "${SHOTS:-}" ]; then
    mkdir -p "$SHOTS"
    screenshot "$SHOTS/$(basename "$(dirname "${BUILDS[$i]}")")_${i}_$tab.png"
  fi
  [ -n "${LISTS:-}" ] && $COST lists "$LAYOUT" "$APP_PID" "${SCREEN%x*}" "$SCREEN_H" >"$OUT/lists_${i}_$tab" 2>&1
  [ -n "$PAUSE" ] && kill -STOP "$APP_PID"
  printf '%-11s %-3s %s\n' "$tab" "$i" "$result"
}

OUT=$(mktemp -d /tmp/zelkmar_cost_out_XXXXXX)
echo "builds:"
for i in "${!BUILDS[@]}"; do echo "  $i ${BUILDS[$i]} ($(git -C "${BUILDS[$i]}/.." rev-parse --short HEAD 2>/dev/null))"; done
echo "tab         build result"
RESULTS=$OUT/results
for round in $(seq 1 "$ROUNDS"); do
  for tab in $TABS; do
    order=("${!BUILDS[@]}")
    [ $((round % 2)) = 0 ] && order=($(printf '%s\n' "${!BUILDS[@]}" | tac))
    for i in "${order[@]}"; do measure "$i" "$tab" | tee -a "$RESULTS"; done
  done
done

echo
echo "mean over $ROUNDS rounds: tab, build, frames, UI-thread CPU ms per frame, vertices, indices,"
echo "whole process CPU ms per frame"
awk '{ k = $1 " " $2; n[k]++; f[k] += $4; c[k] += $6; v[k] += $8; x[k] += $10; p[k] += $12
       if (!(k in seen)) { seen[k] = 1; order[++m] = k } }
     END { for (j = 1; j <= m; j++) { k = order[j]
             printf "%-15s %7.0f %8.3f %9.0f %9.0f %8.3f\n", k, f[k] / n[k], c[k] / n[k], v[k] / n[k], x[k] / n[k], p[k] / n[k] } }' "$RESULTS"

if [ -n "${LISTS:-}" ]; then
  for tab in $TABS; do
    for i in "${!BUILDS[@]}"; do
      echo
      echo "== $tab, build $i"
      cat "$OUT/lists_${i}_$tab"
    done
  done
fi
