#!/usr/bin/env bash
# Installs the Debian packages the build, the application and the tests need, then
# builds llama.cpp once per machine (scripts/install-llama.sh).
# Does nothing when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libimgui-dev libglfw3-dev libglew-dev liblua5.4-dev nlohmann-json3-dev
  libboost-dev libssl-dev openssl libstb-dev fonts-jetbrains-mono
  libgtest-dev libgmock-dev libbenchmark-dev libx11-dev
  xvfb xauth xdotool x11-utils imagemagick
  libgl1-mesa-dri libglx-mesa0 libegl-mesa0 mesa-utils
  iproute2 util-linux gdb
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash "$(dirname "$0")/install-llama.sh"
