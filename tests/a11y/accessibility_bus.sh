#!/usr/bin/env bash
# The real quillmere on a private Xvfb display and D-Bus session, asked through the desktop's
# accessibility bus what a screen reader asks: tests/a11y/check_accessibility.py.
#
#   tests/a11y/accessibility_bus.sh PATH_TO_QUILLMERE
#
# Exits 77 (the test is skipped) only when a tool it needs is missing; scripts/install-deps.sh
# test installs them all.
set -euo pipefail

program=${1:?usage: accessibility_bus.sh PATH_TO_QUILLMERE}
here=$(dirname "$(realpath "$0")")
# Debian's own Python: the accessibility bindings are installed for it, not for others on PATH.
python=/usr/bin/python3

missing=()
for tool in Xvfb xdpyinfo xdotool dbus-run-session "$python"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [[ -x $python ]] && ! "$python" -c 'import pyatspi' 2>/dev/null; then
  missing+=("pyatspi (python3-pyatspi)")
fi
if [[ ! -x /usr/libexec/at-spi-bus-launcher ]]; then
  missing+=("at-spi-bus-launcher (at-spi2-core)")
fi
if ((${#missing[@]} > 0)); then
  echo "accessibility_bus: SKIPPED: missing ${missing[*]} (scripts/install-deps.sh test installs them)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-a11y.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP DESKTOP_SESSION QT_QPA_PLATFORMTHEME
# A bus of our own, never the caller's session: the accessibility bus starts on it on demand.
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work" XDG_CONFIG_HOME="$work/config"
dbus-run-session -- "$python" "$here/check_accessibility.py" "$(realpath "$program")" "$work"
