#!/usr/bin/env bash
# Installs the Debian 12 packages Quillmere needs that are not installed yet.
#
#   scripts/install-deps.sh run    what building and running the program needs
#   scripts/install-deps.sh test   that, plus what the tests need (the default)
#
# Nothing is fetched when everything is already there.
set -euo pipefail

# Building: compiler, CMake with Ninja, Qt 6 Widgets (whose CMake config wants OpenGL), and
# GoogleTest/Benchmark, since the default preset configures the tests and benchmarks too.
# libxcb tells a missing display apart before Qt aborts on it. The font is for Qt to draw text with; rsvg-convert draws the PNG icons from the SVG.
run_packages=(
  g++ cmake ninja-build qt6-base-dev libgl-dev libxcb1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core librsvg2-bin
)
# The end-to-end test (an X server, keys, clipboard, screenshots), RTF checks, clang with its
# runtime libraries for the fuzzers, and the validators of the install tree (desktop entry,
# metainfo, manual pages), and the desktop's accessibility bus with its Python bindings for
# asking the program what a screen reader would.
test_only_packages=(
  xvfb xdotool xclip x11-utils imagemagick python3 unrtf
  at-spi2-core python3-pyatspi openbox
  clang libclang-rt-14-dev
  desktop-file-utils appstream groff-base
)

usage() {
  echo "usage: $0 [run|test]" >&2
  exit 2
}

case "${1:-test}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_only_packages[@]}") ;;
  *) usage ;;
esac
(($# <= 1)) || usage

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#wanted[@]} packages are installed"
  exit 0
fi

if ((EUID == 0)); then
  as_root=(env)
elif command -v sudo >/dev/null; then
  as_root=(sudo env)
else
  echo "install-deps: missing ${missing[*]}; run this as root or install sudo" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
