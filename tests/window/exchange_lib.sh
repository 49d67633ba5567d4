# Helpers of the real-window tests that run the whole application against the
# local test exchange (tests/tools/market_exchange.cpp). Source it after lib.sh;
# a test first calls enter_exchange_namespace, which re-runs it inside a private
# mount and network namespace.

# enter_exchange_namespace SCRIPT BUILD SRC MARK: unless MARK is "--inside", runs
# SCRIPT again as root inside the namespaces (and never returns).
enter_exchange_namespace() {
  [ "$4" = "--inside" ] && return 0
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root (its own network namespace, port 443); run the tests as root" >&2; exit 77; }
  exec unshare --mount --net --propagation private bash "$1" "$2" "$3" --inside
}

# exchange_namespace: loopback up and the exchange's host names on it.
exchange_namespace() {
  ip link set lo up || fail "cannot bring loopback up"
  local hosts
  hosts=$(mktemp /tmp/zelkmar_hosts_XXXXXX)
  { cat /etc/hosts; echo "127.0.0.1 api.binance.com stream.binance.com"; } >"$hosts"
  mount --bind "$hosts" /etc/hosts || fail "cannot bind a hosts file over /etc/hosts"
  getent hosts api.binance.com | grep -q '^127\.0\.0\.1' || fail "api.binance.com does not resolve to 127.0.0.1"
}

# start_exchange [ARGS]: runs the test exchange (with ARGS, e.g. --hang) with its
# log in $EXLOG; sets CA and the expected book (EXPECT_BID EXPECT_ASK EXPECT_LAST).
# Stopped by stop_exchange.
start_exchange() {
  EXLOG="$DATA_DIR/exchange.log"
  "$BUILD/tests/market_exchange" "$@" >"$EXLOG" 2>"$DATA_DIR/exchange.err" &
  EXCHANGE_PID=$!
  for _ in $(seq 1 100); do grep -q '^ready' "$EXLOG" && break; sleep 0.1; done
  grep -q '^ready' "$EXLOG" || fail "the test exchange did not start: $(cat "$DATA_DIR/exchange.err")"
  CA=$(awk '/^ca /{ print $2 }' "$EXLOG")
  read -r _ EXPECT_BID EXPECT_ASK EXPECT_LAST < <(grep '^expect' "$EXLOG")
}
# start_exchange_session [ARGS]: the namespace set up, Xvfb ($SCREEN_SIZE, 1280x800 unset), a data folder and the
# test exchange (with ARGS) started; the exchange is stopped and all cleaned up at exit.
start_exchange_session() {
  exchange_namespace
  start_xvfb "${SCREEN_SIZE:-1280x800}"
  make_data_dir
  start_exchange "$@"
  trap 'stop_exchange; cleanup' EXIT
}
stop_exchange() { kill -TERM "$EXCHANGE_PID" 2>/dev/null; wait "$EXCHANGE_PID" 2>/dev/null; }

logged() { grep -qF -- "$1" "$EXLOG"; }
# share PNG GEOMETRY COLOUR: share of the pixels in the area that have COLOUR.
share() { colour_share "$1" "$2" "$3" 4%; }
# text_share PNG GEOMETRY COLOUR: the same with a wide tolerance, for the
# anti-aliased pixels of text in that colour.
text_share() { colour_share "$1" "$2" "$3" 20%; }
# box PNG GEOMETRY COLOUR: bounding box (WxH+X+Y, relative to the area) of the solid
# parts of COLOUR (an opening drops the anti-aliased edges of text).
box() {
  convert "$1" -crop "$2" +repage -fuzz 3% -fill white -opaque "$3" -fill black +opaque white \
    -morphology Open Square:2 -bordercolor black -border 1 -format "%@" info: |
    awk -F'[x+]' '{ printf "%dx%d+%d+%d", $1, $2, $3 - 1, $4 - 1 }'
}
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }
