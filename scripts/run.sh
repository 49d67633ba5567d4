#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application from its home,
# zelkmar-home/ (or the folder ZELKMAR_HOME names): the built executable and its
# resource pack are copied there, and the data files (accounts, paper accounts,
# strategies, run logs, parameters) live beside them. No build step and no clean
# rebuild (rm -rf build) touches that folder.
set -euo pipefail
cd "$(dirname "$0")/.."

home=${ZELKMAR_HOME:-zelkmar-home}
# Data the application wrote inside build/app/ (an earlier version ran there, or
# its executable was started directly) moves to the home on every run (merged,
# nothing replaced); a home that cannot be written, or a copy running from
# build/app/, stops here, before the build, with one line.
bash scripts/move-old-data.sh build/app "$home"

bash scripts/install-deps.sh
bash scripts/build.sh

# Replaced whole (copy, then rename), so a copy cut short never starts.
for file in zelkmar resources.dat; do
  cp build/app/"$file" "$home/.$file.new"
  mv -f "$home/.$file.new" "$home/$file"
done
cd "$home"
exec ./zelkmar
