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
# its executable was started directly) moves to the home on every run: merged,
# nothing replaced, when it belongs to the same accounts, else kept whole in a
# folder of its own in the home; where anything went is said. A home that cannot
# be written, or a copy running from build/app/, stops here, before the build,
# with one line. (The accounts are compared with the program's own reader once a
# build has made it.)
bash scripts/move-old-data.sh build/app "$home" build/tools/account_lists

bash scripts/install-deps.sh
bash scripts/build.sh

# Replaced whole (copy, then rename), so a copy cut short never starts.
for file in zelkmar resources.dat; do
  cp build/app/"$file" "$home/.$file.new"
  mv -f "$home/.$file.new" "$home/$file"
done
cd "$home"
exec ./zelkmar
