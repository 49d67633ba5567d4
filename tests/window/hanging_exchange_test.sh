#!/usr/bin/env bash
# Closing the window while the exchange answers no REST request at all (connections
# and TLS handshakes succeed, every reply is withheld): the start-up bootstrap, the
# chart history, the depth snapshot and the account reads all hang on the network,
# yet the frames go on and the process ends within 2 s of the close, with status 0.
# Inside a private mount and network namespace as in market_tab_test.sh (needs root).
set -uo pipefail
BUILD=$1
SRC=${2:-}
HERE=$(cd "$(dirname "$0")" && pwd)

. "$HERE/lib.sh"
. "$HERE/exchange_lib.sh"
enter_exchange_namespace "$HERE/hanging_exchange_test.sh" "$BUILD" "$SRC" "${3:-}"

require_built "$BUILD/tests/market_exchange" "$BUILD/tests/wm_close"

start_exchange_session --hang

export SSL_CERT_FILE="$CA"
start_app
wait_for 60 window_exists || fail "no window"
# Every pooled session is stuck in a request the exchange never answers.
wait_for 60 bash -c "[ \$(grep -c '^request ' '$EXLOG') -ge 4 ]" || fail "the client asked for fewer than 4 requests"
sleep 1

timeout 30 "$BUILD/tests/wm_close" "$WINDOW_TITLE" || fail "window not found for closing"
start=$(date +%s%N)
while kill -0 "$APP_PID" 2>/dev/null; do
  [ $(( ($(date +%s%N) - start) / 1000000 )) -gt 10000 ] && { kill -9 "$APP_PID"; fail "still running 10 s after the close"; }
  sleep 0.02
done
took=$(( ($(date +%s%N) - start) / 1000000 ))
wait "$APP_PID"
status=$?
[ $status -eq 0 ] || fail "exit status $status: $(tail -5 "$DATA_DIR/stderr.log")"
echo "closed $took ms after the window was asked to close ($(grep -c '^request ' "$EXLOG") requests left hanging)"
[ "$took" -lt 2000 ] || fail "shutdown took $took ms (limit 2000)"
echo "hanging exchange test passed"
