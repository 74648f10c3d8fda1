#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and
# the tools need. Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  # scripts/check-format.sh holds the code to the committed .clang-format.
  clang-format
  # scripts/check-vector-abi.py reads debug information and disassembly.
  python3 binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libsndfile1-dev libkissfft-dev
  # CMake makes its OpenGL::GLX target only beside OpenGL::OpenGL (libopengl-dev).
  libimgui-dev libx11-dev libgl-dev libopengl-dev libpng-dev libfreetype-dev
  libcairo2-dev fonts-hack-ttf fonts-dejavu-core
  zenity xdg-utils
  # The tests start Xvfb themselves; xvfb-run (screenshots by hand) needs xauth.
  xvfb xauth
  ardour
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm fetches the editor's font packages (below). A machine that has Node.js
# from elsewhere keeps it: Debian's npm would conflict with such a build.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The editor's font files come from npm packages pinned in assets/fonts
# (installed here, never at build time).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fonts="$here/assets/fonts"
if [ ! -f "$fonts/node_modules/@expo-google-fonts/alegreya-sans/400Regular/AlegreyaSans_400Regular.ttf" ] ||
   [ ! -f "$fonts/node_modules/@expo-google-fonts/ubuntu/300Light/Ubuntu_300Light.ttf" ]; then
  echo "Installing the editor's fonts"
  (cd "$fonts" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
