#!/usr/bin/env bash
# Installs what is missing, builds and starts the application.
# Its data files live next to the executable (build/app/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd build/app
exec ./zelkmar
