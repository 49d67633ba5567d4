#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application from its home,
# zelkmar-home/ (or the folder ZELKMAR_HOME names): the built executable and its
# resource pack are copied there, and the data files (accounts, paper accounts,
# strategies, run logs, parameters) live beside them. No build step and no clean
# rebuild (rm -rf build) touches that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

home=${ZELKMAR_HOME:-zelkmar-home}
mkdir -p "$home"

# Once: a data set of the time the application ran inside build/app/ moves to the
# home. Nothing already in the home is replaced; what could not move stays where it is.
if [ ! -e "$home/.moved-from-build" ] && [ -d build/app ]; then
  shopt -s dotglob nullglob
  for item in build/app/*; do
    name=$(basename "$item")
    case "$name" in zelkmar|resources.dat|*.tmp) continue ;; esac
    if [ -e "$home/$name" ]; then
      echo "run.sh: $name is already in $home/; build/app/$name is left where it is" >&2
      continue
    fi
    mv -n "$item" "$home/"
  done
  shopt -u dotglob nullglob
  : >"$home/.moved-from-build"
fi

# Replaced whole (copy, then rename), so a copy cut short never starts.
for file in zelkmar resources.dat; do
  cp build/app/"$file" "$home/.$file.new"
  mv -f "$home/.$file.new" "$home/$file"
done
cd "$home"
exec ./zelkmar
