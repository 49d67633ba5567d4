#!/usr/bin/env bash
# Usage: move-old-data.sh FROM HOME [ACCOUNT_LISTS]
# (run.sh passes build/app, the application's home and build/tools/account_lists).
#
# Makes sure HOME exists and can be written, then moves any data the application
# wrote inside FROM (an earlier version ran there, or a user started FROM's
# executable directly) into HOME. It looks on every run, so data written there
# later moves too. Only the build's own files stay: the executable, the resource
# pack, the program's lock file and the temporary names of its own interrupted
# saves; anything else, a user's own "notes.tmp" included, is data. Nothing is
# replaced and nothing is lost, and where anything went is said on standard error.
#
# A file belongs to an account by its name ("<account>_test.bin", "_meta.bin",
# "_prism_cfg.bin", "strategies/strategies_<account>.bin", the run logs
# "strategies/logs/<account>_*_log.bin"), so a file moved in beside a home account
# of that name would become that account's. So:
# - When FROM and HOME hold the same accounts (their data.bin alike, or read alike
#   by ACCOUNT_LISTS, the program's own reader, when it is given and built), or
#   either holds no account data at all (no data.bin, no account's file), the
#   files are merged: folders file by file; an item whose name is taken in HOME is
#   kept there as "<name>.from-build-<UTC time>" (a file identical to the one in
#   HOME is not kept twice). A file and the companions the program finds by its
#   name ("<file>.older-<UTC time>": a paper account's or a run log's older parts;
#   "<file>.damaged-<UTC time>": a damaged file kept aside) move as one set: under
#   their own names only where HOME holds none of that file's set, so no part ever
#   joins another account's history, else all under the one new name
#   ("<file>.from-build-<UTC time>.older-...").
# - Otherwise (other accounts, or a data.bin that cannot be read), no file of
#   FROM joins HOME's files: FROM's data goes whole, as it lies, into one new
#   folder "HOME/from-build-<UTC time>/", a data folder of its own.
# A clean build (rm -rf build) can then never take any of it.
#
# A move may be cut short at any point (interrupted, killed, a full disk), and the
# files moved so far change what each side holds (a data.bin moved first would
# make the rest of its accounts' files look like other accounts'). So every name
# is decided before anything moves: the whole plan (the choice above, the folder
# aside, each file's name in HOME) is written to FROM/.move-plan first, and a run
# that finds a plan for this HOME finishes it as written before it looks at
# anything else. Each file is copied (or linked) to a hidden staging name beside
# its place and only then linked to its name, which never replaces a file, so no
# name in HOME ever holds a part of a file, whatever file system each side is on;
# the file in FROM goes last. A set's file is placed before its parts, so a set
# cut short is its file without some older parts, never parts without their file.
# Exit status 1, with one line saying why, when HOME cannot be written, a copy of
# the program is running from FROM (its data would move from under it), or
# something could not be moved.
set -uo pipefail

from=${1:?usage: move-old-data.sh FROM HOME [ACCOUNT_LISTS]}
home=${2:?usage: move-old-data.sh FROM HOME [ACCOUNT_LISTS]}
account_lists=${3:-}
TZ=UTC0 printf -v stamp '%(%Y%m%dT%H%M%SZ)T' -1

say() { echo "move-old-data.sh: $*" >&2; }

shopt -s dotglob nullglob

probe="$home/.write-check.$$"
if ! mkdir -p "$home" 2>/dev/null || ! { : >"$probe"; } 2>/dev/null; then
  say "$home/ cannot be written (read-only?); the application and its data need a writable folder"
  exit 1
fi
# This run's probe, any an earlier run cut short left, and the mark an earlier
# version left once it had moved a data set (nothing reads it now).
rm -f "$home"/.write-check.* "$home/.moved-from-build"
[ -d "$from" ] || exit 0
{ read -r from_real && read -r home_real; } < <(realpath -- "$from" "$home")
[ "$from_real" = "$home_real" ] && exit 0
# Whether a file can be linked across (else it is copied).
{ read -r from_device && read -r home_device; } < <(stat -c %d -- "$from" "$home")

# A copy running from FROM holds a kernel lock on the folder itself, and an older
# copy one on its lock file (both end with the process); held here too while the
# data moves, so none starts meanwhile.
running_copy() {
  exec 8<"$from" && ! flock -n 8 && return 0
  [ -f "$from/zelkmar.lock" ] && exec 9<"$from/zelkmar.lock" && ! flock -n 9
}
if running_copy; then
  say "a copy of the program is running from $from/; close it and run again (its data stays there until then)"
  exit 1
fi

# Items of FROM that are not the user's data: the build's own files, the program's
# lock file, this script's plan, and the temporary files the program's own saves
# write (an interrupted save leaves them; the program removes them at its next start).
is_build_item() {
  case "$1" in
  zelkmar | resources.dat | zelkmar.lock | .move-unfinished | .move-plan | .move-plan.tmp) return 0 ;;
  app_state.txt.tmp | data.bin.tmp | prism.bin.tmp) return 0 ;;
  *_test.bin.tmp | *_meta.bin.tmp | *_prism_cfg.bin.tmp) return 0 ;;
  *_test.bin.older-*.tmp | *_meta.bin.older-*.tmp) return 0 ;;
  esac
  return 1
}

exists() { [ -e "$1" ] || [ -L "$1" ]; }
is_plain_file() { [ -f "$1" ] && [ ! -L "$1" ]; }
is_plain_dir() { [ -d "$1" ] && [ ! -L "$1" ]; }
same_file() { is_plain_file "$1" && is_plain_file "$2" && cmp -s "$1" "$2"; }
# Two items alike: files of the same bytes, or links to the same place.
same_item() {
  same_file "$1" "$2" && return 0
  [ -L "$1" ] && [ -L "$2" ] && [ "$(readlink -- "$1")" = "$(readlink -- "$2")" ]
}

# ---- The plan ----------------------------------------------------------------------
# A list of steps, three words each, paths relative to FROM and HOME:
#   dir   MODE   DST   make the folder DST (kept when there)
#   file  SRC    DST   place the file SRC at DST, then remove SRC
#   drop  SRC    DST   SRC is already in HOME as DST: remove SRC
#   rmdir SRC    -     remove the folder SRC once it is empty
#   kept  -      DST   (a name given beside the home's own, to be said)
# written NUL-separated after a header (the format, HOME's real path, the plan's
# time, the choice and the folder aside), so any name a file can have is kept.
plan_file="$from/.move-plan"
plan_format="zelkmar-move-plan-1"
steps=()
declare -A planned=() # the HOME paths the plan gives out

step() {
  steps+=("$1" "$2" "$3")
  [ "$1" = file ] || [ "$1" = dir ] && planned["$3"]=1
  return 0
}
# A HOME path taken: there, or given out by the plan.
taken() { exists "$home/$1" || [ -n "${planned["$1"]+x}" ]; }

# A companion's name: the file's name, the tag and the time (maybe with "-N").
companion_re='^(.+)(\.(older|damaged)-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?)$'

# The names (in HOME) an item took beside the home's own, for the last line.
note_kept() { step kept - "$1"; }

# A free HOME path beside TAKEN that says where the item came from, in `free`.
free_name() {
  local base="$1.from-build-$stamp" n=1
  free=$base
  while taken "$free"; do
    n=$((n + 1))
    free="$base-$n"
  done
}

# has_set DIR FILE (HOME-relative; DIR "" or ending in "/"): HOME holds FILE or a
# companion of it, or the plan gives the name out.
has_set() {
  local item name
  taken "$1$2" && return 0
  for item in "$home/$1"*; do
    name=${item##*/}
    [[ $name =~ $companion_re ]] && [ "${BASH_REMATCH[1]}" = "$2" ] && return 0
  done
  return 1
}

# A name for FILE's set in DIR that says where it came from, with nothing of it
# taken, in `free`.
free_set_name() {
  local base="$2.from-build-$stamp" n=1
  free=$base
  while has_set "$1" "$free"; do
    n=$((n + 1))
    free="$base-$n"
  done
}

mode_of() { stat -c %a -- "$1" 2>/dev/null || echo 755; }

# plan_tree SRC DST: SRC (a file or a folder, FROM-relative) to the free HOME path
# DST, as it lies; in each folder a set's file before its companions.
plan_tree() {
  local src=$1 dst=$2 item name
  if ! is_plain_dir "$from/$src"; then
    step file "$src" "$dst"
    return
  fi
  step dir "$(mode_of "$from/$src")" "$dst"
  for item in "$from/$src"/*; do
    name=${item##*/}
    [[ $name =~ $companion_re ]] || plan_tree "$src/$name" "$dst/$name"
  done
  for item in "$from/$src"/*; do
    name=${item##*/}
    [[ $name =~ $companion_re ]] && plan_tree "$src/$name" "$dst/$name"
  done
  step rmdir "$src" -
}

# plan_place SRC DST: SRC to DST, merging a folder into a folder of that name.
plan_place() {
  local src=$1 dst=$2 name
  if ! taken "$dst"; then
    plan_tree "$src" "$dst"
  elif is_plain_dir "$from/$src" && is_plain_dir "$home/$dst"; then
    plan_merge "$src/" "$dst/"
    step rmdir "$src" -
  elif same_item "$from/$src" "$home/$dst"; then
    step drop "$src" "$dst"
  else
    free_name "$dst"
    name=$free
    plan_tree "$src" "$name"
    note_kept "$name"
  fi
}

# plan_set SRC DST FILE (folders "" or ending in "/"): FILE of SRC, where it is
# there, with its companions: the file first.
plan_set() {
  local src=$1 dst=$2 file=$3 item name base
  if ! has_set "$dst" "$file"; then
    base=$file
  elif same_item "$from/$src$file" "$home/$dst$file"; then
    # The same file: what its companions add belongs to it.
    step drop "$src$file" "$dst$file"
    for item in "$from/$src"*; do
      name=${item##*/}
      [[ $name =~ $companion_re ]] && [ "${BASH_REMATCH[1]}" = "$file" ] && plan_place "$src$name" "$dst$name"
    done
    return 0
  else
    # Another file's set holds the name: the whole set goes beside it, under one new name.
    free_set_name "$dst" "$file"
    base=$free
    note_kept "$dst$base"
  fi
  exists "$from/$src$file" && step file "$src$file" "$dst$base"
  for item in "$from/$src"*; do
    name=${item##*/}
    [[ $name =~ $companion_re ]] && [ "${BASH_REMATCH[1]}" = "$file" ] &&
      step file "$src$name" "$dst$base${BASH_REMATCH[2]}"
  done
  return 0
}

# plan_merge SRC DST [top] (folders "" or ending in "/"): SRC's items into the HOME
# folder DST (at the top, not the build's own files); a file with companions moves
# with them as one set.
plan_merge() {
  local src=$1 dst=$2 top=${3:-} item name file
  local -A sets=() home_sets=()
  for item in "$from/$src"*; do
    name=${item##*/}
    [ -n "$top" ] && is_build_item "$name" && continue
    [[ $name =~ $companion_re ]] && sets["${BASH_REMATCH[1]}"]=1
  done
  # A file without companions here is a set too where DST holds companions of its name.
  for item in "$home/$dst"*; do
    name=${item##*/}
    [[ $name =~ $companion_re ]] && home_sets["${BASH_REMATCH[1]}"]=1
  done
  for item in "$from/$src"*; do
    name=${item##*/}
    [ -n "$top" ] && is_build_item "$name" && continue
    [[ $name =~ $companion_re ]] && [ -n "${sets["${BASH_REMATCH[1]}"]+x}" ] && continue
    if [ -n "${sets["$name"]+x}" ] || [ -n "${home_sets["$name"]+x}" ]; then
      sets["$name"]=1
      continue
    fi
    plan_place "$src$name" "$dst$name"
  done
  for file in "${!sets[@]}"; do
    plan_set "$src" "$dst" "$file"
  done
}

# plan_aside FOLDER: FROM's data, as it lies, into the new HOME folder FOLDER.
plan_aside() {
  local item name
  step dir 700 "$1" # private: it holds an accounts file, and its keys
  for item in "$from"/*; do
    name=${item##*/}
    is_build_item "$name" || plan_tree "$name" "$1/$name"
  done
}

# ---- Whose files: the accounts on each side -------------------------------------------

# holds_account_data DIR: DIR holds an accounts file or a file of an account.
holds_account_data() {
  local item name
  for item in "$1"/*; do
    name=${item##*/}
    is_build_item "$name" && continue
    case "$name" in
    data.bin | data.bin.* | *_test.bin* | *_meta.bin* | *_prism_cfg.bin*) return 0 ;;
    strategies)
      local inside=("$item"/*)
      [ ${#inside[@]} -gt 0 ] && return 0
      ;;
    esac
  done
  return 1
}

# same_accounts: FROM and HOME hold the same accounts (neither has a data.bin, or
# the two are alike byte for byte, or the program's reader reads them alike).
same_accounts() {
  local a="$from/data.bin" b="$home/data.bin"
  exists "$a" || exists "$b" || return 0
  is_plain_file "$a" && is_plain_file "$b" && cmp -s "$a" "$b" && return 0
  [ -n "$account_lists" ] && [ -x "$account_lists" ] && "$account_lists" same "$a" "$b" >/dev/null 2>&1
}

# The data left in FROM, in `left` (names, each followed by a blank).
left_in_from() {
  local item name
  left=""
  for item in "$from"/*; do
    name=${item##*/}
    is_build_item "$name" || left+="$name "
  done
  [ -n "$left" ]
}

# make_plan: decides every name, then writes the plan whole (a plan cut short while
# written is no plan: it is put in place by a rename). The choice and the folder
# aside are kept when a plan finished in this run made them (what FROM holds besides
# was written there meanwhile, and goes the same way).
choice=""; aside=""; plan_stamp=$stamp
make_plan() {
  local chosen_home="" chosen_folder=$aside n=1
  steps=(); planned=(); plan_stamp=$stamp
  # A run of an earlier version cut short wrote down its choice: kept to.
  if [ -z "$choice" ] && is_plain_file "$from/.move-unfinished"; then
    { read -r choice; read -r chosen_home; read -r chosen_folder; } <"$from/.move-unfinished"
    case $choice in
    merge) chosen_folder="" ;;
    aside) [[ $chosen_folder == from-build-* && $chosen_folder != */* ]] || choice="" ;;
    *) choice="" ;;
    esac
    [ "$chosen_home" = "$home_real" ] || choice=""
  fi
  if [ -z "$choice" ]; then
    if ! holds_account_data "$from" || ! holds_account_data "$home" || same_accounts; then
      choice=merge
    else
      choice=aside
    fi
  fi
  if [ "$choice" = merge ]; then
    plan_merge "" "" top
  else
    aside=${chosen_folder:-from-build-$stamp}
    if [ -z "$chosen_folder" ]; then
      while exists "$home/$aside"; do
        n=$((n + 1))
        aside="from-build-$stamp-$n"
      done
    fi
    plan_aside "$aside"
  fi
  if ! printf '%s\0' "$plan_format" "$home_real" "$stamp" "$choice" "$aside" "${steps[@]}" >"$plan_file.tmp" ||
    ! mv -f -- "$plan_file.tmp" "$plan_file"; then
    say "could not write $plan_file (is $from/ writable?); nothing was moved"
    exit 1
  fi
  ! exists "$from/.move-unfinished" || rm -f -- "$from/.move-unfinished"
}

# read_plan: a plan of an earlier run for this HOME, into choice, aside and steps.
read_plan() {
  local fields=()
  is_plain_file "$plan_file" || return 1
  mapfile -d '' -t fields <"$plan_file"
  [ ${#fields[@]} -ge 5 ] && [ "${fields[0]}" = "$plan_format" ] && [ "${fields[1]}" = "$home_real" ] &&
    [ $(((${#fields[@]} - 5) % 3)) = 0 ] || return 1
  plan_stamp=${fields[2]}; choice=${fields[3]}; aside=${fields[4]}
  steps=("${fields[@]:5}")
}

# ---- Carrying the plan out ----------------------------------------------------------
# Each step may find itself done, half done or not begun (a run cut short), and
# finishes what is left.
blocked=()
block() { blocked+=("$1"); }

# copy_whole SRC COPY: COPY holds SRC's bytes whole (a file system without owners
# or modes, such as FAT, takes the bytes but refuses the rest: that is no failure).
copy_whole() { cp -a -- "$1" "$2" 2>/dev/null || same_file "$1" "$2"; }

# put_staged STAGING DST: the staged file gets its name DST, never over a file:
# linked, or renamed where the file system has no hard links (the rename is of a
# name beside it, so it never copies).
put_staged() {
  ln -P -- "$1" "$2" 2>/dev/null && return 0
  exists "$2" && return 1
  mv -n -T -- "$1" "$2" 2>/dev/null && ! exists "$1"
}

# place_file SRC DST STAGING (full paths). A link never replaces a file, and makes
# a name hold the whole file at once: the file is linked to its name where both
# sides are on one file system, else copied to the staging name first.
place_file() {
  local src=$1 dst=$2 staging=$3
  if exists "$staging"; then
    rm -f -- "$staging" # a copy cut short, or one linked to its name already
  fi
  if exists "$dst"; then
    # Placed already (the run stopped before removing the original), or another
    # file took the name meanwhile (then the original stays where it is).
    if exists "$src"; then
      if same_item "$src" "$dst"; then
        rm -f -- "$src"
      else
        block "${src#"$from"/} (${dst#"$home"/} was written meanwhile)"
      fi
    fi
    return
  fi
  exists "$src" || return 0
  if [ "$from_device" != "$home_device" ] || ! ln -P -- "$src" "$dst" 2>/dev/null; then
    if ! copy_whole "$src" "$staging" || ! put_staged "$staging" "$dst"; then
      rm -f -- "$staging"
      block "${src#"$from"/}"
      return
    fi
  fi
  rm -f -- "$staging" "$src"
}

run_plan() {
  local i op a b dir
  for ((i = 0; i < ${#steps[@]}; i += 3)); do
    op=${steps[i]} a=${steps[i + 1]} b=${steps[i + 2]}
    case $op in
    dir) is_plain_dir "$home/$b" || mkdir -m "$a" -- "$home/$b" 2>/dev/null || block "the folder $b/" ;;
    file)
      dir=$home/$b
      place_file "$from/$a" "$home/$b" "${dir%/*}/.from-build-staging-$plan_stamp-$((i / 3))"
      ;;
    drop)
      if exists "$from/$a" && same_item "$from/$a" "$home/$b"; then
        rm -f -- "$from/$a"
      elif exists "$from/$a"; then
        block "$a (${b} changed meanwhile)"
      fi
      ;;
    rmdir) ! is_plain_dir "$from/$a" || rmdir -- "$from/$a" 2>/dev/null ;;
    esac
  done
}

# Says what the plan did: where the data went, or what blocks it.
report_plan() {
  local i kept=()
  for ((i = 0; i < ${#steps[@]}; i += 3)); do
    [ "${steps[i]}" = kept ] && kept+=("${steps[i + 2]}")
  done
  if [ "$choice" = aside ]; then
    say "$from/ holds other accounts than $home/ (its data.bin differs), so no file of it joined the" \
      "home's accounts: its data is kept whole in $home/$aside/ (to use it: ZELKMAR_HOME=$home/$aside bash scripts/run.sh)"
  elif [ ${#kept[@]} -gt 0 ]; then
    say "kept beside the home's own files in $home/ (the home's are unchanged): ${kept[*]}"
  fi
}

finish_plan() {
  run_plan
  if [ ${#blocked[@]} -gt 0 ]; then
    say "could not move ${blocked[*]} from $from/ into $home/; move them by hand" \
      "(a clean build would delete them), then run again"
    exit 1
  fi
  report_plan
  rm -f -- "$plan_file"
}

# A plan an earlier run began is finished first, as written; then whatever FROM
# holds besides (written there since) gets a plan of its own.
if read_plan; then
  finish_plan
fi
if left_in_from; then
  make_plan
  finish_plan
fi
if exists "$plan_file.tmp" || exists "$from/.move-unfinished"; then
  rm -f -- "$plan_file.tmp" "$from/.move-unfinished"
fi
if left_in_from; then
  say "could not move ${left% } from $from/ into $home/; move them by hand (a clean build would delete them)"
  exit 1
fi
