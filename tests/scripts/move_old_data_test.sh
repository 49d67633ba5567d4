#!/usr/bin/env bash
# scripts/move-old-data.sh against temporary folders: an earlier data set in
# build/app/ of the same accounts whose names clash with what the home holds
# (files, folders, a file where the home has a folder and the reverse) is merged so
# that, after `rm -rf build`, every file's bytes are still in the home; data written
# into build/app/ after a first move moves at the next run (a user's own ".tmp" file
# too, the program's own temporary names stay); a copy running from build/app/
# stops the move; a file and its parts move as one set; a data set of other
# accounts joins none of the home's, whatever its names, and is kept whole in a
# folder of its own; a read-only home gets one line and no move.
# Usage: move_old_data_test.sh SOURCE_DIR [BUILD_DIR]
set -uo pipefail
SRC=$1
BUILD=${2:-}
# The kill-point runs below move across two file systems, as from a build on one
# disk into a home on another: as root, in a mount namespace of its own, where a
# tmpfs is mounted for their homes.
if [ "$(id -u)" = 0 ] && [ -z "${ZELKMAR_MOVE_TEST_NS:-}" ] && unshare -m true 2>/dev/null; then
  ZELKMAR_MOVE_TEST_NS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
SCRIPT="$SRC/scripts/move-old-data.sh"
LISTS=${BUILD:+$BUILD/tools/account_lists}
ACCOUNTS_TOOL=${BUILD:+$BUILD/tests/accounts_tool}

fail() { echo "FAIL: $*" >&2; exit 1; }
WORK=$(mktemp -d /tmp/zelkmar_move_XXXXXX)
trap 'umount "$WORK/xfs" 2>/dev/null; rm -rf "$WORK"' EXIT
put() { mkdir -p "$(dirname "$1")" && printf '%s' "$2" >"$1"; } # put PATH CONTENT
# The checksum of every file under a folder, sorted (names left out).
sums() { (cd "$1" && find . -type f -exec sha256sum {} + | cut -d' ' -f1 | sort); }
# Every checksum of the first list is in the second.
contained() { [ -z "$(comm -23 <(echo "$1" | sort -u) <(echo "$2" | sort -u))" ]; }

# --- clashing names ----------------------------------------------------------------
build="$WORK/repo/build"; from="$build/app"; home="$WORK/repo/zelkmar-home"
put "$from/zelkmar" "binary"; put "$from/resources.dat" "pack"; put "$from/data.bin.tmp" "half a save"
put "$from/data.bin" "the same keys";              put "$home/data.bin" "the same keys"
put "$from/app_state.txt" "same";                  put "$home/app_state.txt" "same"
put "$from/paper_test.bin" "paper orders"
put "$from/.hidden" "dot file"
put "$from/strategies/strategies_A.bin" "A strategies"
put "$from/strategies/strategies_B.bin" "old B";   put "$home/strategies/strategies_B.bin" "new B"
put "$from/strategies/logs/A_x_log.bin" "A log"
put "$from/strategies/logs/B_y_log.bin" "old B log"; put "$home/strategies/logs/B_y_log.bin" "new B log"
put "$from/cache/BTCUSDT_1h.bin" "candles";        put "$home/cache" "a file named cache"
put "$from/notes" "a file named notes";            put "$home/notes/kept.txt" "a folder named notes"
chmod 600 "$from/data.bin"
data_sums=$(sums "$from" | grep -v -e "$(printf binary | sha256sum | cut -d' ' -f1)" \
  -e "$(printf pack | sha256sum | cut -d' ' -f1)" -e "$(printf 'half a save' | sha256sum | cut -d' ' -f1)")
home_sums=$(sums "$home")

put "$home/.moved-from-build" "" # an earlier version's mark: it must not stop the move
bash "$SCRIPT" "$from" "$home" $LISTS 2>"$WORK/err" || fail "the move failed: $(cat "$WORK/err")"
left=$(cd "$from" && ls -A | sort | tr '\n' ' ')
[ "$left" = "data.bin.tmp resources.dat zelkmar " ] || fail "left in build/app/: $left"
[ "$(cat "$home/data.bin")" = "the same keys" ] || fail "the home's data.bin was replaced"
ls "$home"/app_state.txt.from-build-* "$home"/data.bin.from-build-* >/dev/null 2>&1 && fail "an identical file was kept twice"
grep -q "kept beside the home's own files in $home/.*strategies/strategies_B.bin.from-build-" "$WORK/err" ||
  fail "the move does not say where the clashing files went: $(cat "$WORK/err")"
[ "$(cat "$home/strategies/strategies_A.bin")" = "A strategies" ] || fail "strategies_A.bin not merged in"
[ "$(cat "$home/strategies/strategies_B.bin")" = "new B" ] || fail "the home's strategies_B.bin was replaced"
[ "$(cat "$home"/strategies/strategies_B.bin.from-build-*)" = "old B" ] || fail "the old strategies_B.bin is lost"
[ "$(cat "$home/strategies/logs/A_x_log.bin")" = "A log" ] || fail "a run log not merged into logs/"
[ "$(cat "$home"/strategies/logs/B_y_log.bin.from-build-*)" = "old B log" ] || fail "the clashing run log is lost"
[ "$(cat "$home"/cache.from-build-*/BTCUSDT_1h.bin)" = "candles" ] || fail "the folder in a file's place is lost"
[ "$(cat "$home"/notes.from-build-*)" = "a file named notes" ] || fail "the file in a folder's place is lost"
[ "$(cat "$home/.hidden")" = "dot file" ] || fail "a dot file was not moved"

# A clean build loses nothing: every file's bytes, the home's and the old set's, are in the home.
rm -rf "$build"
after=$(sums "$home")
contained "$data_sums" "$after" || fail "bytes of the old data set lost after rm -rf build"
contained "$home_sums" "$after" || fail "bytes of the home lost"

# --- data written into build/app/ after a move -----------------------------------------
# The user started build/app/zelkmar directly: its data, and a note of the user's
# own with a ".tmp" ending, move at the next run; the build's files and the
# program's own temporary names stay.
mkdir -p "$from"
put "$from/zelkmar" "binary"; put "$from/zelkmar.lock" "4242"
put "$from/data.bin" "the same keys"
put "$from/later_test.bin" "later paper orders"
put "$from/notes.tmp" "the user's notes"
put "$from/app_state.txt.tmp" "half a save"; put "$from/later_test.bin.tmp" "half a save"
put "$from/later_test.bin.older-20240101T000000Z.tmp" "half a part"
bash "$SCRIPT" "$from" "$home" $LISTS 2>"$WORK/err" || fail "a later run failed: $(cat "$WORK/err")"
left=$(cd "$from" && ls -A | sort | tr '\n' ' ')
[ "$left" = "app_state.txt.tmp later_test.bin.older-20240101T000000Z.tmp later_test.bin.tmp zelkmar zelkmar.lock " ] ||
  fail "left in build/app/ after a later run: $left"
[ "$(cat "$home/notes.tmp")" = "the user's notes" ] || fail "the user's .tmp file did not move"
[ "$(cat "$home/later_test.bin")" = "later paper orders" ] || fail "later data did not move"
[ "$(cat "$home/data.bin")" = "the same keys" ] || fail "the home's data.bin was replaced by a later run"
[ -e "$home/.moved-from-build" ] && fail "the earlier version's mark is still there"

# --- a copy running from build/app/ -----------------------------------------------------
# It holds the folder itself (an older copy only its lock file, whose name it may no
# longer have): either way the move waits.
for held in "$from" "$from/zelkmar.lock"; do
  put "$from/running_test.bin" "orders of the running copy"
  cp "$home/data.bin" "$from/data.bin" # the same accounts
  exec 7<"$held" && flock -n 7 || fail "could not take $held as a running copy would"
  bash "$SCRIPT" "$from" "$home" 2>"$WORK/err" && fail "a move under a running copy ($held) was reported as a success"
  exec 7<&- # the copy ends
  [ "$(wc -l <"$WORK/err")" = 1 ] || fail "expected one line for a running copy: $(cat "$WORK/err")"
  grep -q "running from" "$WORK/err" || fail "the line does not say a copy is running: $(cat "$WORK/err")"
  [ -e "$from/running_test.bin" ] || fail "data moved from under a running copy ($held)"
  [ -e "$home/running_test.bin" ] && fail "data of a running copy reached the home"
  # Once it has ended (however: the kernel lock ends with it), the next run moves it.
  bash "$SCRIPT" "$from" "$home" 2>"$WORK/err" || fail "the move after the copy ended failed: $(cat "$WORK/err")"
  [ "$(cat "$home/running_test.bin")" = "orders of the running copy" ] || fail "the ended copy's data did not move"
  rm -f "$home/running_test.bin"
done

# --- a file and its companions move as one set -------------------------------------------
# The program finds a file's older parts and kept copies by the file's name, so a
# part moved in beside another account's file of that name would become that
# account's history.
sfrom="$WORK/sets/build/app"; shome="$WORK/sets/home"
# The home's paper account "paper"; another "paper" in build/app/ with an older part.
put "$shome/paper_test.bin" "home paper: 2 orders"
put "$sfrom/paper_test.bin" "build paper"
put "$sfrom/paper_test.bin.older-20251124T160000Z" "build paper: 3 SOL orders"
put "$sfrom/paper_test.bin.damaged-20251120T100000Z" "build paper: a damaged copy"
# A part whose file is gone from build/app/, where the home has a file of that name.
put "$shome/alpha_test.bin" "home alpha"
put "$sfrom/alpha_test.bin.older-20250101T000000Z" "build alpha part"
# The home holds only a part of a name (its account was removed); build/app/ the file.
put "$shome/beta_test.bin.older-20240101T000000Z" "home beta part"
put "$sfrom/beta_test.bin" "build beta"
# Nothing of it in the home: the set moves in under its own names.
put "$sfrom/gamma_test.bin" "gamma"; put "$sfrom/gamma_test.bin.older-20250202T020202Z" "gamma part"
# The same file in both: a part the home lacks belongs to it.
put "$shome/delta_meta.bin" "same tags"; put "$sfrom/delta_meta.bin" "same tags"
put "$sfrom/delta_meta.bin.older-20250303T030303Z" "delta part"
# A run log with an older part, in a merged folder.
put "$shome/strategies/logs/A_x_log.bin" "home log"
put "$sfrom/strategies/logs/A_x_log.bin" "build log"
put "$sfrom/strategies/logs/A_x_log.bin.older-20250404T040404Z" "build log part"
bash "$SCRIPT" "$sfrom" "$shome" 2>"$WORK/err" || fail "the move of sets failed: $(cat "$WORK/err")"
[ -z "$(ls -A "$sfrom/strategies/logs" 2>/dev/null; ls -A "$sfrom" | grep -v '^strategies$')" ] ||
  fail "left in build/app/: $(ls -AR "$sfrom")"
# set_of DIR FILE: the one name DIR gave FILE's set from build/app/ ("" when none).
set_of() { (cd "$1" && ls -d -- "$2".from-build-* 2>/dev/null | grep -v -e '\.older-' -e '\.damaged-'); }
parts_of() { (cd "$1" && ls -- "$2".older-* "$2".damaged-* 2>/dev/null | tr '\n' ' '); }
[ "$(cat "$shome/paper_test.bin")" = "home paper: 2 orders" ] || fail "the home's paper file was replaced"
[ -z "$(parts_of "$shome" paper_test.bin)" ] || fail "the home's paper account got parts: $(parts_of "$shome" paper_test.bin)"
paper=$(set_of "$shome" paper_test.bin)
[ "$(cat "$shome/$paper")" = "build paper" ] || fail "the build's paper file is not kept aside"
[ "$(cat "$shome/$paper.older-20251124T160000Z")" = "build paper: 3 SOL orders" ] ||
  fail "the build's part is not beside its own file: $(ls "$shome")"
[ "$(cat "$shome/$paper.damaged-20251120T100000Z")" = "build paper: a damaged copy" ] ||
  fail "the build's damaged copy is not beside its own file"
[ "$(cat "$shome/alpha_test.bin")" = "home alpha" ] && [ -z "$(parts_of "$shome" alpha_test.bin)" ] ||
  fail "a part whose file is gone joined the home's alpha"
[ "$(cat "$shome"/alpha_test.bin.from-build-*.older-20250101T000000Z)" = "build alpha part" ] ||
  fail "the part whose file is gone is lost: $(ls "$shome")"
[ -e "$shome/beta_test.bin" ] && fail "the build's beta moved in beside the home's part of another beta"
[ "$(cat "$shome/$(set_of "$shome" beta_test.bin)")" = "build beta" ] || fail "the build's beta is lost"
[ "$(parts_of "$shome" beta_test.bin)" = "beta_test.bin.older-20240101T000000Z " ] || fail "the home's beta part moved"
[ "$(cat "$shome/gamma_test.bin")" = gamma ] && [ "$(cat "$shome/gamma_test.bin.older-20250202T020202Z")" = "gamma part" ] ||
  fail "a set without a clash did not move in under its own names"
[ "$(cat "$shome/delta_meta.bin.older-20250303T030303Z")" = "delta part" ] || fail "the same file's part did not join it"
[ -z "$(set_of "$shome" delta_meta.bin)" ] || fail "the same file was kept twice"
logs="$shome/strategies/logs"
[ "$(cat "$logs/A_x_log.bin")" = "home log" ] && [ -z "$(parts_of "$logs" A_x_log.bin)" ] ||
  fail "the home's run log got the build log's part"
log=$(set_of "$logs" A_x_log.bin)
[ "$(cat "$logs/$log")" = "build log" ] && [ "$(cat "$logs/$log.older-20250404T040404Z")" = "build log part" ] ||
  fail "the build's run log and its part are not kept together: $(ls "$logs")"

# --- other accounts: no file joins a home account of the same name ----------------------
# The home's accounts hold the paper account "paper" (no strategies yet); build/app/
# holds other accounts, among them another "paper", with a paper file and an older
# part, order tags, strategies with budgets, a run log and signal parameters.
ofrom="$WORK/other/build/app"; ohome="$WORK/other/home"
put "$ohome/data.bin" "the home's accounts"; put "$ohome/paper_test.bin" "home paper"
put "$ohome/app_state.txt" "home layout"
put "$ofrom/zelkmar" "binary"; put "$ofrom/resources.dat" "pack"
put "$ofrom/data.bin" "the build's accounts"; chmod 600 "$ofrom/data.bin"
put "$ofrom/paper_test.bin" "build paper"
put "$ofrom/paper_test.bin.older-20251124T160000Z" "build paper: an older part"
put "$ofrom/paper_meta.bin" "build order tags"
put "$ofrom/paper_prism_cfg.bin" "build signal parameters"
put "$ofrom/strategies/strategies_paper.bin" "build strategies, budgets and schedules"
put "$ofrom/strategies/logs/paper_TAKE_log.bin" "build run log"
put "$ofrom/app_state.txt" "build layout"
put "$ofrom/a note.txt" "the user's own"
# name and bytes of every file under a folder
files_of() { (cd "$1" && find . -type f -printf '%P\n' | sort | while IFS= read -r f; do echo "$f $(sha256sum <"$f" | cut -c1-16)"; done); }
build_files=$(files_of "$ofrom" | grep -v -e '^zelkmar ' -e '^resources.dat ')
home_files=$(files_of "$ohome")
bash "$SCRIPT" "$ofrom" "$ohome" $LISTS 2>"$WORK/err" || fail "the move of other accounts failed: $(cat "$WORK/err")"
[ "$(cd "$ofrom" && ls -A | sort | tr '\n' ' ')" = "resources.dat zelkmar " ] || fail "left in build/app/: $(ls -A "$ofrom")"
aside=$(cd "$ohome" && ls -d from-build-*)
[ "$(echo "$aside" | wc -l)" = 1 ] && [ -d "$ohome/$aside" ] || fail "no one folder for the build's data: $(ls -A "$ohome")"
# The home's files are as they were, and nothing else joined them.
[ "$(files_of "$ohome" | grep -v "^$aside/")" = "$home_files" ] ||
  fail "the home's files changed: $(diff <(echo "$home_files") <(files_of "$ohome" | grep -v "^$aside/"))"
# The build's data lies in it as it lay, private.
[ "$(files_of "$ohome/$aside")" = "$build_files" ] ||
  fail "the build's data is not kept whole: $(diff <(echo "$build_files") <(files_of "$ohome/$aside"))"
[ "$(stat -c %a "$ohome/$aside")" = 700 ] && [ "$(stat -c %a "$ohome/$aside/data.bin")" = 600 ] ||
  fail "the kept data set is not private"
[ "$(wc -l <"$WORK/err")" = 1 ] && grep -q "kept whole in $ohome/$aside/ (to use it: ZELKMAR_HOME=" "$WORK/err" ||
  fail "the move does not say where the build's data went: $(cat "$WORK/err")"
# A second run finds nothing more to move.
bash "$SCRIPT" "$ofrom" "$ohome" $LISTS 2>"$WORK/err" || fail "a second run failed: $(cat "$WORK/err")"
[ "$(cd "$ohome" && ls -d from-build-* | wc -l)" = 1 ] || fail "a second run made another folder"

# Nothing readable on one side: a build's data.bin that does not read (another
# scramble key, damage) is other accounts too.
if [ -n "$ACCOUNTS_TOOL" ]; then
  lfrom="$WORK/lists/build/app"; lhome="$WORK/lists/home"
  mkdir -p "$lfrom" "$lhome"
  "$ACCOUNTS_TOOL" write "$lhome/data.bin" paper "" "" testnet BTCUSDT 15m || fail "could not write data.bin"
  put "$lhome/paper_test.bin" "home paper"
  # The same account, written by an older version (a version 2 record): the same accounts.
  printf '2\npaper\n\n\n1\nBTCUSDT\n15m\n4\nBTCUSDT\nETHUSDT\nBNBUSDT\nSOLUSDT\n0 1\n0 0 0\n0\n' >"$lfrom/data.bin"
  put "$lfrom/paper_meta.bin" "tags of the same paper account"
  bash "$SCRIPT" "$lfrom" "$lhome" "$LISTS" 2>"$WORK/err" || fail "the move of the same accounts failed: $(cat "$WORK/err")"
  [ "$(cat "$lhome/paper_meta.bin")" = "tags of the same paper account" ] ||
    fail "the same accounts, written apart, were not merged: $(ls -A "$lhome")"
  ls -d "$lhome"/from-build-* >/dev/null 2>&1 && fail "the same accounts were kept aside"
  # Then a data.bin another scramble key wrote.
  ZELKMAR_SCRAMBLE_KEY=ANOTHER_SCRAMBLE_KEY_ "$ACCOUNTS_TOOL" write "$lfrom/data.bin" paper K S live BTCUSDT 15m ||
    fail "could not write data.bin"
  put "$lfrom/paper_meta.bin" "tags of an unreadable list's paper"
  bash "$SCRIPT" "$lfrom" "$lhome" "$LISTS" 2>"$WORK/err" || fail "the move of an unreadable list failed: $(cat "$WORK/err")"
  [ "$(cat "$lhome/paper_meta.bin")" = "tags of the same paper account" ] || fail "an unreadable list's tags joined the home's"
  [ "$(cat "$lhome"/from-build-*/paper_meta.bin)" = "tags of an unreadable list's paper" ] || fail "an unreadable list's tags are lost"
fi

# --- a run killed at any step: the next finishes it, every set whole ------------------
# Each command that changes a file (mv, cp, ln, rm, mkdir, rmdir, chmod) is one step.
# For every step k in turn the move is killed (SIGKILL, the whole run) just before
# step k is done, a copy it cuts short left half written (cp always, mv where it
# crosses file systems), and then run again to its end. Afterwards every file of
# both sides is in the home exactly once, whole, with no other file beside them; a
# file and its older parts and damaged copies lie under one name; the home's own
# files are unchanged; and build/app/ holds only the build's files. The homes lie on
# the build's file system, or (as root) on a tmpfs of their own, where every move is
# a copy.
xfs=""
if [ -n "${ZELKMAR_MOVE_TEST_NS:-}" ]; then
  xfs="$WORK/xfs"
  mkdir -p "$xfs" && mount -t tmpfs tmpfs "$xfs" || fail "could not mount a tmpfs for a home"
fi
# The steps, counted in the run itself (bash reads BASH_ENV before the script).
cat >"$WORK/steps.sh" <<'STEPS'
counted_step_() {
  local n cmd=$1 operands=() options=1 a src dst group
  shift
  read -r n <"$STEPS"
  n=$((n + 1))
  echo "$n" >"$STEPS"
  if [ "$n" -eq "$KILL_AT" ]; then
    if [ "$cmd" = cp ] || [ "$cmd" = mv ]; then
      for a in "$@"; do
        if [ $options = 1 ] && [ "$a" = -- ]; then options=0
        elif [ $options = 1 ] && [[ $a == -* ]]; then :
        else operands+=("$a"); fi
      done
      src=${operands[0]}; dst=${operands[${#operands[@]}-1]}
      [ -d "$dst" ] && [ ! -L "$dst" ] && dst="$dst/${src##*/}"
      if [ -f "$src" ] && [ ! -L "$src" ] &&
        { [ "$cmd" = cp ] || [ "$(stat -c %d "$src")" != "$(stat -c %d "${dst%/*}")" ]; }; then
        head -c $(($(stat -c %s "$src") / 2)) "$src" >"$dst"
      fi
    fi
    read -r _ _ _ _ group _ </proc/$BASHPID/stat
    kill -9 -- "-$group"
  fi
  if [ -n "${NO_LINKS:-}" ]; then # a file system without hard links, owners or modes (FAT, exFAT)
    case $cmd in
    ln) echo "ln: failed to create hard link: Operation not permitted" >&2; return 1 ;;
    cp) command cp "$@" || return; echo "cp: preserving permissions: Operation not permitted" >&2; return 1 ;;
    esac
  fi
  command "$cmd" "$@"
}
for cmd in mv cp ln rm mkdir rmdir chmod; do
  eval "$cmd() { counted_step_ $cmd \"\$@\"; }"
done
STEPS
pad=$(printf '%0400d' 0) # long enough for half a file to differ from it
# The fixtures: in FROM (build/app/) and HOME, files named by their first words.
# mk DIR NAME WORDS: the file NAME of DIR holds WORDS and the pad.
mk() { printf '%s %s' "$3" "$pad" >"$1/$2"; }
# The same accounts (data.bin alike on both sides): bob's paper file and two older
# parts, none of them in the home; a run log and its older part clashing with the
# home's in a merged folder.
fixture_same() {
  mkdir -p "$2/strategies/logs" "$1/strategies/logs"
  mk "$2" data.bin keys; mk "$2" strategies/logs/A_x_log.bin "home log"
  mk "$1" data.bin keys
  mk "$1" bob_test.bin bob; mk "$1" bob_test.bin.older-20250101T000000Z "bob part 1"
  mk "$1" bob_test.bin.older-20250202T000000Z "bob part 2"
  mk "$1" strategies/logs/A_x_log.bin "build log"; mk "$1" strategies/logs/A_x_log.bin.damaged-20250404T000000Z "build log damaged"
}
checks_same() {
  whole_set bob_test.bin bob .older-20250101T000000Z "bob part 1" .older-20250202T000000Z "bob part 2"
  whole_set "strategies/logs/A_x_log.bin.from-build-*" "build log" .damaged-20250404T000000Z "build log damaged"
}
# A home without accounts: the build's data.bin may move first, and the rest must
# still join it, not go aside; a set whose file clashes with the home's; account
# names a shell mistakes easily.
odd1=$'it\'s "q"\nnew line'; odd2="-dash sp ace"
fixture_fresh() {
  mkdir -p "$1/strategies"
  mk "$2" app_state.txt "home layout"
  mk "$1" data.bin "build accounts"
  mk "$1" app_state.txt "build layout"; mk "$1" app_state.txt.damaged-20250505T000000Z "build layout damaged"
  mk "$1" "${odd1}_test.bin" "paper 1"; mk "$1" "${odd1}_test.bin.older-20250101T000000Z" "part 1"
  mk "$1" "strategies/strategies_${odd2}.bin" "strategies 2"
}
checks_fresh() {
  whole_set "app_state.txt.from-build-*" "build layout" .damaged-20250505T000000Z "build layout damaged"
  whole_set "${odd1}_test.bin" "paper 1" .older-20250101T000000Z "part 1"
  whole_set "strategies/strategies_${odd2}.bin" "strategies 2"
}
# Other accounts: the whole data set aside, in one private folder (the same name
# on later runs).
fixture_other() {
  mk "$2" data.bin "home keys"; mk "$2" paper_test.bin "home paper"
  mk "$1" data.bin "build keys"
  mk "$1" paper_test.bin "build paper"; mk "$1" paper_test.bin.older-20250707T000000Z "build paper part"
}
checks_other() {
  whole_set "from-build-*/paper_test.bin" "build paper" .older-20250707T000000Z "build paper part"
  whole_set "from-build-*/data.bin" "build keys"
  local aside=("$khome"/from-build-*)
  [ ${#aside[@]} = 1 ] && [ "$(stat -c %a "${aside[0]}")" = 700 ] || echo "not one private folder aside: ${aside[*]}"
}
# index DIR: every file under DIR by its path (in `at`: its words), and the paths of
# each file's words (in `paths`, each followed by \x01), and how often each words are.
declare -A at paths count
index() {
  local path words
  at=(); paths=(); count=()
  for path in "$1"/**; do
    [ -f "$path" ] || continue
    IFS= read -r -d '' words <"$path"
    words=${words% "$pad"}
    [ -n "$words" ] || words="(an empty file)"
    path=${path#"$1"/}
    at["$path"]=$words
    paths["$words"]+="$path"$'\x01'
    count["$words"]=$((${count["$words"]-0} + 1))
  done
}
# whole_set PATTERN WORDS [SUFFIX WORDS]...: the home holds the file of WORDS once,
# under a path matching PATTERN, and each part at that path and its suffix.
whole_set() {
  local name=${paths["$2"]%$'\x01'}
  [[ $name != *$'\x01'* && $name == $1 ]] || { echo "\"$2\" is at \"$name\", not $1"; return; }
  shift 2
  while [ $# -gt 0 ]; do
    [ "${at["$name$1"]-}" = "$2" ] || echo "\"$2\" is not at $name$1"
    shift 2
  done
}
shopt -s globstar dotglob nullglob
# A run is its fixture, the file system of its home ("-": the build's), and "nolinks"
# where no file can be linked (the home on a file system without hard links).
runs=(same fresh other "same - nolinks")
[ -n "$xfs" ] && runs=("same $xfs" fresh other "same - nolinks") # one run across file systems
finished=()
for run in "${runs[@]}"; do
  set -- $run
  kind=$1 k=0 base=${2:--}
  [ "$base" = - ] && base=$WORK/kill
  khome="$base/home"; kfrom="$WORK/kill/build/app"
  # Every run of the script, the one not killed too, on that file system.
  unset NO_LINKS; [ "${3:-}" = nolinks ] && export NO_LINKS=1
  again() { STEPS="$WORK/steps" KILL_AT=0 BASH_ENV="$WORK/steps.sh" bash "$SCRIPT" "$@"; }
  # What each run must end with: the words of both sides, each once; the home's files.
  rm -rf "$WORK/kill" "$khome"; mkdir -p "$kfrom" "$khome"
  "fixture_$kind" "$kfrom" "$khome"
  index "$kfrom"; declare -A expected=(); for w in "${!count[@]}"; do expected["$w"]=1; done
  index "$khome"; declare -A home_before=(); for p in "${!at[@]}"; do home_before["$p"]=${at["$p"]}; expected["${at["$p"]}"]=1; done
  while :; do
    k=$((k + 1))
    rm -rf "$WORK/kill" "$khome"; mkdir -p "$kfrom" "$khome"
    "fixture_$kind" "$kfrom" "$khome"
    mk "$kfrom" zelkmar binary
    echo 0 >"$WORK/steps"
    { STEPS="$WORK/steps" KILL_AT=$k BASH_ENV="$WORK/steps.sh" setsid -w bash "$SCRIPT" "$kfrom" "$khome" $LISTS; } >/dev/null 2>&1
    read -r steps <"$WORK/steps"
    [ "$steps" -lt "$k" ] && break # the run ended before step k: it was killed before each of its steps
    what="$run: killed before step $k"
    again "$kfrom" "$khome" $LISTS 2>"$WORK/err" || fail "$what, the next run failed: $(cat "$WORK/err")"
    left=("$kfrom"/*)
    [ "${left[*]}" = "$kfrom/zelkmar" ] || fail "$what: left in build/app/: ${left[*]}"
    index "$khome"
    for w in "${!count[@]}"; do
      [ -n "${expected["$w"]-}" ] && [ "${count["$w"]}" = 1 ] || fail "$what: \"$w\" is in the home ${count["$w"]} times"
    done
    for w in "${!expected[@]}"; do
      [ -n "${count["$w"]-}" ] || fail "$what: \"$w\" is not in the home"
    done
    for p in "${!home_before[@]}"; do
      [ "${at["$p"]-}" = "${home_before["$p"]}" ] || fail "$what: the home's $p changed"
    done
    problems=$("checks_$kind")
    [ -z "$problems" ] || fail "$what: $problems; the home holds: $(cd "$khome" && find . -type f | sort)"
  done
  [ "$k" -gt 3 ] || fail "$run: the move took no steps"
  finished+=("$run")
done
unset NO_LINKS
[ "${#finished[@]}" = "${#runs[@]}" ] || fail "the runs killed at each step stopped after ${finished[*]}"
shopt -u globstar dotglob nullglob

# --- a read-only home ----------------------------------------------------------------
ro_from="$WORK/ro/build/app"; ro_home="$WORK/ro/home"
put "$ro_from/data.bin" "keys"
mkdir -p "$ro_home"
run_read_only() {
  if [ "$(id -u)" = 0 ]; then # root writes through file modes: a read-only mount instead
    unshare -m bash -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && bash "$2" "$3" "$1"' \
      _ "$ro_home" "$SCRIPT" "$ro_from"
  else
    chmod 555 "$ro_home"
    bash "$SCRIPT" "$ro_from" "$ro_home"
  fi
}
run_read_only 2>"$WORK/err" && fail "a read-only home was reported as a success"
[ "$(wc -l <"$WORK/err")" = 1 ] || fail "expected one line for a read-only home: $(cat "$WORK/err")"
grep -q "cannot be written" "$WORK/err" || fail "the line does not say why: $(cat "$WORK/err")"
chmod 755 "$ro_home"
[ "$(cat "$ro_from/data.bin")" = keys ] || fail "the data set left build/app/ for a read-only home"
[ -z "$(ls -A "$ro_home")" ] || fail "something was written into the read-only home"
echo "move old data test passed"
