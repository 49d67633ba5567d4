#!/usr/bin/env bash
# Usage: move-old-data.sh FROM HOME (run.sh passes build/app and the application's home).
#
# Makes sure HOME exists and can be written, then moves any data the application
# wrote inside FROM (an earlier version ran there, or a user started FROM's
# executable directly) into HOME. It looks on every run, so data written there
# later moves too. Only the build's own files stay: the executable, the resource
# pack, the program's lock file and the temporary names of its own interrupted
# saves; anything else, a user's own "notes.tmp" included, is data. Nothing is
# replaced and nothing is lost: folders are merged file by file; an item whose name
# is taken in HOME is kept there as "<name>.from-build-<UTC time>" (a file identical
# to the one in HOME is not kept twice). A clean build (rm -rf build) can then
# never take any of it.
# Exit status 1, with one line saying why, when HOME cannot be written, a copy of
# the program is running from FROM (its data would move from under it), or
# something could not be moved.
set -uo pipefail

from=${1:?usage: move-old-data.sh FROM HOME}
home=${2:?usage: move-old-data.sh FROM HOME}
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

# A copy running from FROM holds its lock file (a kernel lock that ends with the
# process); held here too while the data moves, so none starts meanwhile.
if [ -f "$from/zelkmar.lock" ] && exec 8<"$from/zelkmar.lock" && ! flock -n 8; then
  say "a copy of the program is running from $from/; close it and run again (its data stays there until then)"
  exit 1
fi

shopt -s dotglob nullglob

# Items of FROM that are not the user's data: the build's own files, the program's
# lock file, and the temporary files the program's own saves write (an interrupted
# save leaves them; the program removes them at its next start).
is_build_item() {
  case "$1" in
  zelkmar | resources.dat | zelkmar.lock) return 0 ;;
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

# place SRC DST: moves SRC to DST, merging a folder into a folder of that name.
place() {
  local src=$1 dst=$2 child
  if ! exists "$dst"; then
    mv -n "$src" "$dst" 2>/dev/null
  elif is_plain_dir "$src" && is_plain_dir "$dst"; then
    for child in "$src"/*; do
      place "$child" "$dst/$(basename "$child")"
    done
    rmdir "$src" 2>/dev/null
  elif is_plain_file "$src" && is_plain_file "$dst" && cmp -s "$src" "$dst"; then
    rm -f "$src"
  else
    mv -n "$src" "$(free_name "$dst")" 2>/dev/null
  fi
  return 0
}

left_in_from() {
  local item name
  for item in "$from"/*; do
    name=$(basename "$item")
    is_build_item "$name" || echo "$name"
  done
}

for item in "$from"/*; do
  name=$(basename "$item")
  is_build_item "$name" || place "$item" "$home/$name"
done

left=$(left_in_from | tr '\n' ' ')
if [ -n "$left" ]; then
  say "could not move ${left% } from $from/ into $home/; move them by hand (a clean build would delete them)"
  exit 1
fi
