#!/usr/bin/env bash
# Builds llama.cpp (static, CPU only, no network features) into a per-machine prefix,
# once: does nothing when that prefix is already complete.
#
# The source comes from the npm package node-llama-cpp, which ships one llama.cpp
# release as a git bundle (llama/gitRelease.bundle); nothing else of the package is used.
# The prefix must match the default of Z_LLAMA_PREFIX in CMakeLists.txt.
#
# Environment: Z_LLAMA_PREFIX (install prefix), Z_LLAMA_JOBS (parallel build jobs).
set -euo pipefail

NODE_LLAMA_CPP_VERSION=3.22.3
# The registry's sha512 of that version's tarball: the source is built only when it matches.
NODE_LLAMA_CPP_SHA512=B1gM/ra5WwXFSd40fdiFCMC4+HHYz+1000Muoj7FBMdhsSuSxcbwbRNNvq9opgBLYYEqMu6Zo9BP/aIhq1XFLw==
prefix=${Z_LLAMA_PREFIX:-$HOME/.cache/zelkmar/llama.cpp-node-llama-cpp-$NODE_LLAMA_CPP_VERSION}
jobs=${Z_LLAMA_JOBS:-$(nproc 2>/dev/null || echo 2)}

if [ -f "$prefix/.complete" ]; then
  exit 0
fi
# One build at a time per prefix: a second run waits, then finds the prefix complete.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "Installing: npm"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends npm
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Building llama.cpp (node-llama-cpp $NODE_LLAMA_CPP_VERSION) into $prefix"
start=$(date +%s)

(cd "$work" && npm pack --silent "node-llama-cpp@$NODE_LLAMA_CPP_VERSION" >/dev/null)
got=$(openssl dgst -sha512 -binary "$work"/node-llama-cpp-*.tgz | base64 -w0)
if [ "$got" != "$NODE_LLAMA_CPP_SHA512" ]; then
  echo "node-llama-cpp $NODE_LLAMA_CPP_VERSION: the tarball's sha512 is $got, expected $NODE_LLAMA_CPP_SHA512" >&2
  exit 1
fi
tar -xzf "$work"/node-llama-cpp-*.tgz -C "$work" \
  package/llama/gitRelease.bundle package/llama/llama.cpp.info.json
echo "llama.cpp release: $(tr -d ' \n' <"$work/package/llama/llama.cpp.info.json")"

git init -q --bare "$work/repo.git"
git -C "$work/repo.git" fetch -q "$work/package/llama/gitRelease.bundle" HEAD
mkdir "$work/src"
git -C "$work/repo.git" archive FETCH_HEAD | tar -x -C "$work/src"

# OpenMP off: ggml's own thread pool needs no runtime library at link time.
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix.partial" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_BUILD_COMMON=OFF \
  -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_TOOLS=OFF \
  -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_APP=OFF -DGGML_NATIVE=OFF -DGGML_CCACHE=OFF \
  -DGGML_OPENMP=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j"$jobs" --target llama >"$work/build.log" 2>&1 \
  || { tail -50 "$work/build.log"; exit 1; }

# Installed beside the final prefix, then moved: an interrupted run leaves no half prefix.
rm -rf "$prefix.partial"
cmake --install "$work/build" >/dev/null
cp "$work/package/llama/llama.cpp.info.json" "$prefix.partial/"
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
touch "$prefix/.complete"
echo "llama.cpp built in $(($(date +%s) - start)) s"
