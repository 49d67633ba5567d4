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
# The choice between the two is written down in FROM (for this HOME) before
# anything moves and cleared once all has moved: a run cut short (interrupted, a
# failed move) is finished by the next in the same way, into the same folder, even
# though the files moved so far changed what each side holds (a data.bin moved
# first would make the rest of its accounts' files look like other accounts').
# Exit status 1, with one line saying why, when HOME cannot be written, a copy of
# the program is running from FROM (its data would move from under it), or
# something could not be moved.
set -uo pipefail

from=${1:?usage: move-old-data.sh FROM HOME [ACCOUNT_LISTS]}
home=${2:?usage: move-old-data.sh FROM HOME [ACCOUNT_LISTS]}
account_lists=${3:-}
stamp=$(date -u +%Y%m%dT%H%M%SZ)

say() { echo "move-old-data.sh: $*" >&2; }

probe=""
if ! mkdir -p "$home" 2>/dev/null || ! probe=$(mktemp "$home/.write-check.XXXXXX" 2>/dev/null); then
  say "$home/ cannot be written (read-only?); the application and its data need a writable folder"
  exit 1
fi
rm -f "$probe"

# The mark an earlier version left once it had moved a data set: nothing reads it now.
rm -f "$home/.moved-from-build"
[ -d "$from" ] || exit 0
[ "$(realpath "$from")" = "$(realpath "$home")" ] && exit 0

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

shopt -s dotglob nullglob

# Items of FROM that are not the user's data: the build's own files, the program's
# lock file, and the temporary files the program's own saves write (an interrupted
# save leaves them; the program removes them at its next start).
is_build_item() {
  case "$1" in
  zelkmar | resources.dat | zelkmar.lock | .move-unfinished) return 0 ;;
  app_state.txt.tmp | data.bin.tmp | prism.bin.tmp) return 0 ;;
  *_test.bin.tmp | *_meta.bin.tmp | *_prism_cfg.bin.tmp) return 0 ;;
  *_test.bin.older-*.tmp | *_meta.bin.older-*.tmp) return 0 ;;
  esac
  return 1
}

exists() { [ -e "$1" ] || [ -L "$1" ]; }

# A name beside TAKEN that says where the item came from and is free.
free_name() {
  local base="$1.from-build-$stamp" name n=1
  name=$base
  while exists "$name"; do
    n=$((n + 1))
    name="$base-$n"
  done
  echo "$name"
}

is_plain_file() { [ -f "$1" ] && [ ! -L "$1" ]; }
is_plain_dir() { [ -d "$1" ] && [ ! -L "$1" ]; }

same_file() { is_plain_file "$1" && is_plain_file "$2" && cmp -s "$1" "$2"; }

# The names (in HOME) that items took beside the home's own, for the last line.
kept_aside=()
kept_as() { kept_aside+=("${1#"$home"/}"); }

# place SRC DST: moves SRC to DST, merging a folder into a folder of that name.
place() {
  local src=$1 dst=$2 name
  if ! exists "$dst"; then
    mv -n "$src" "$dst" 2>/dev/null
  elif is_plain_dir "$src" && is_plain_dir "$dst"; then
    merge "$src" "$dst"
    rmdir "$src" 2>/dev/null
  elif same_file "$src" "$dst"; then
    rm -f "$src"
  else
    name=$(free_name "$dst")
    mv -n "$src" "$name" 2>/dev/null && kept_as "$name"
  fi
  return 0
}

# A companion's name: the file's name, the tag and the time (maybe with "-N").
companion_re='^(.+)(\.(older|damaged)-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?)$'

# has_set DIR FILE: DIR holds FILE or a companion of it.
has_set() {
  local item name
  exists "$1/$2" && return 0
  for item in "$1"/*; do
    name=${item##*/}
    [[ $name =~ $companion_re ]] && [ "${BASH_REMATCH[1]}" = "$2" ] && return 0
  done
  return 1
}

# A name for FILE's set in DIR that says where it came from, with nothing of it taken.
free_set_name() {
  local base="$2.from-build-$stamp" name n=1
  name=$base
  while has_set "$1" "$name"; do
    n=$((n + 1))
    name="$base-$n"
  done
  printf '%s' "$name"
}

# place_set SRC DST FILE: moves FILE of SRC (where it is there) with its companions.
place_set() {
  local src=$1 dst=$2 file=$3 item name base
  if ! has_set "$dst" "$file"; then
    base=$file
  elif same_file "$src/$file" "$dst/$file"; then
    # The same file: what its companions add belongs to it.
    rm -f "$src/$file"
    for item in "$src"/*; do
      name=${item##*/}
      [[ $name =~ $companion_re ]] && [ "${BASH_REMATCH[1]}" = "$file" ] && place "$item" "$dst/$name"
    done
    return 0
  else
    # Another file's set holds the name: the whole set goes beside it, under one new name.
    base=$(free_set_name "$dst" "$file")
  fi
  for item in "$src"/*; do
    name=${item##*/}
    if [[ $name =~ $companion_re ]] && [ "${BASH_REMATCH[1]}" = "$file" ]; then
      if same_file "$item" "$dst/$name"; then
        rm -f "$item" # already there, with its own file
      else
        mv -n "$item" "$dst/$base${BASH_REMATCH[2]}" 2>/dev/null
      fi
    fi
  done
  exists "$src/$file" && mv -n "$src/$file" "$dst/$base" 2>/dev/null
  [ "$base" != "$file" ] && kept_as "$dst/$base"
  return 0
}

# merge SRC DST [top]: moves SRC's items into the folder DST (at the top, not the
# build's own files); a file with companions moves with them as one set.
merge() {
  local src=$1 dst=$2 top=${3:-} item name file
  local -A sets=() home_sets=()
  for item in "$src"/*; do
    name=${item##*/}
    [ -n "$top" ] && is_build_item "$name" && continue
    [[ $name =~ $companion_re ]] && sets["${BASH_REMATCH[1]}"]=1
  done
  # A file without companions here is a set too where DST holds companions of its name.
  for item in "$dst"/*; do
    name=${item##*/}
    [[ $name =~ $companion_re ]] && home_sets["${BASH_REMATCH[1]}"]=1
  done
  for item in "$src"/*; do
    name=${item##*/}
    [ -n "$top" ] && is_build_item "$name" && continue
    [[ $name =~ $companion_re ]] && [ -n "${sets["${BASH_REMATCH[1]}"]+x}" ] && continue
    if [ -n "${sets["$name"]+x}" ] || [ -n "${home_sets["$name"]+x}" ]; then
      sets["$name"]=1
      continue
    fi
    place "$item" "$dst/$name"
  done
  for file in "${!sets[@]}"; do
    place_set "$src" "$dst" "$file"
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
    strategies) [ -n "$(ls -A "$item" 2>/dev/null)" ] && return 0 ;;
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

# The choice of a run not yet finished, in FROM: "merge" or "aside", HOME's real
# path, and the name of the folder of HOME the data goes to aside.
unfinished="$from/.move-unfinished"
home_real=$(realpath "$home")

# keep_aside [FOLDER]: FROM's data, as it lies, into one new folder of HOME (or the
# folder FOLDER of HOME an earlier run began).
keep_aside() {
  local aside n=1 item name
  if [ -n "${1:-}" ]; then
    aside="$home/$1"
  else
    aside="$home/from-build-$stamp"
    while exists "$aside"; do
      n=$((n + 1))
      aside="$home/from-build-$stamp-$n"
    done
    printf 'aside\n%s\n%s\n' "$home_real" "${aside##*/}" >"$unfinished" 2>/dev/null
  fi
  # Private: it holds an accounts file, and its keys.
  is_plain_dir "$aside" || mkdir -m 700 "$aside" || return 0
  for item in "$from"/*; do
    name=${item##*/}
    is_build_item "$name" || mv -n "$item" "$aside/$name" 2>/dev/null
  done
  say "$from/ holds other accounts than $home/ (its data.bin differs), so no file of it joined the" \
    "home's accounts: its data is kept whole in $aside/ (to use it: ZELKMAR_HOME=$aside bash scripts/run.sh)"
}

left_in_from() {
  local item name
  for item in "$from"/*; do
    name=${item##*/}
    is_build_item "$name" || printf '%s\n' "$name"
  done
}

choice=""; chosen_home=""; chosen_folder=""
if is_plain_file "$unfinished"; then
  { read -r choice; read -r chosen_home; read -r chosen_folder; } <"$unfinished"
  case $choice in
  merge) ;;
  aside) [[ $chosen_folder == from-build-* && $chosen_folder != */* ]] || choice="" ;;
  *) choice="" ;;
  esac
  [ "$chosen_home" = "$home_real" ] || choice=""
fi
if [ -z "$choice" ]; then
  chosen_folder=""
  if ! holds_account_data "$from" || ! holds_account_data "$home" || same_accounts; then
    choice=merge
    printf 'merge\n%s\n' "$home_real" >"$unfinished" 2>/dev/null
  else
    choice=aside
  fi
fi

if [ "$choice" = merge ]; then
  merge "$from" "$home" top
  if [ ${#kept_aside[@]} -gt 0 ]; then
    say "kept beside the home's own files in $home/ (the home's are unchanged): ${kept_aside[*]}"
  fi
else
  keep_aside "$chosen_folder"
fi

left=$(left_in_from | tr '\n' ' ')
if [ -n "$left" ]; then
  say "could not move ${left% } from $from/ into $home/; move them by hand (a clean build would delete them)"
  exit 1
fi
rm -f "$unfinished"
