#!/usr/bin/env bash
# The real quillmere on a private Xvfb display, used through the keyboard as a person would:
# open a journal with Alt+O and the file dialog, acknowledge "Finished", find a term with Enter
# and the next one with F3, copy each hit to the clipboard, and leave with Alt+X.
#
#   tests/e2e/end_to_end.sh PATH_TO_QUILLMERE
#
# QUILLMERE_E2E_BIG_MB sets the size of the big journal opened last (100 MiB unless set), and
# QUILLMERE_E2E_WAIT the seconds allowed for any one condition (20 unless set).
#
# With QUILLMERE_E2E_SHOTS set to a folder, a picture of the window after the search is kept
# there. On failure a picture of the screen and the program's output are kept in the work
# folder, whose path is printed.
#
# There is no window manager on the display, so nothing gives a window the keyboard focus when
# it appears or when the window above it goes away. Before typing into a window the test gives
# it the focus itself (xdotool windowfocus, what a click does under a window manager) and waits
# until the X server reports it focused. The pointer is parked in a corner away from every
# window, so keys never reach a window merely by being under the pointer.
set -euo pipefail

program=${1:?usage: end_to_end.sh PATH_TO_QUILLMERE}
if [[ ! -x $program ]]; then
  echo "end_to_end: not an executable: $program" >&2
  exit 2
fi
program=$(realpath "$program")

for tool in Xvfb xdpyinfo xdotool xclip import python3 realpath timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "end_to_end: $tool is missing (scripts/install-deps.sh test installs it)" >&2
    exit 2
  fi
done

# Only our own display is used, never one this shell may have been given.
unset DISPLAY

readonly wait_limit=${QUILLMERE_E2E_WAIT:-20} # seconds for any one condition
readonly screen_size=1280x1024
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-e2e.XXXXXX")
xvfb_pid=
app_pid=
# Window ids, filled in by wait_for_window.
main=''
open_dialog=''
message_box=''
app_expected_to_run=false
passed=false
started=$SECONDS

step() {
  echo "[$((SECONDS - started))s] $*"
}

stop_process() {
  local pid=$1
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

cleanup() {
  stop_process "$app_pid"
  stop_process "$xvfb_pid"
  if $passed; then
    rm -rf "$work"
  else
    echo "end_to_end: kept $work" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "end_to_end: FAIL: $*" >&2
  if [[ -n ${DISPLAY:-} ]]; then
    echo "end_to_end: windows shown:" >&2
    local id title
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
      title=$(xdotool getwindowname "$id" 2>/dev/null) || continue
      [[ -z $title ]] || echo "  $id \"$title\"" >&2
    done
    echo "end_to_end: keyboard focus: $(xdotool getwindowfocus 2>/dev/null || echo none)" >&2
    if timeout 10 import -window root "$work/fail.png" 2>/dev/null; then
      echo "end_to_end: screen at the failure: $work/fail.png" >&2
    fi
  fi
  if [[ -s $work/quillmere.log ]]; then
    echo "end_to_end: quillmere said:" >&2
    sed 's/^/  /' "$work/quillmere.log" >&2
  fi
  exit 1
}

# wait_for WHAT COMMAND...: runs COMMAND until it succeeds; fails after wait_limit seconds, or
# at once when quillmere has exited while it should be running.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + wait_limit))
  until "$@"; do
    if $app_expected_to_run && ! kill -0 "$app_pid" 2>/dev/null; then
      fail "quillmere exited while waiting for $what"
    fi
    if ((SECONDS >= deadline)); then
      fail "no $what within ${wait_limit}s"
    fi
    sleep 0.1
  done
}

# --- the display -------------------------------------------------------------------------------

# Our server holds display N once the lock file names its pid and a client gets an answer.
xvfb_serves() {
  local n=$1
  [[ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" == "$xvfb_pid" ]] &&
    DISPLAY=":$n" xdpyinfo >/dev/null 2>&1
}

start_xvfb() {
  local n deadline
  for n in $(seq 91 140); do
    if [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; then
      continue
    fi
    Xvfb ":$n" -nolisten tcp -screen 0 "${screen_size}x24" >"$work/xvfb-$n.log" 2>&1 &
    xvfb_pid=$!
    # Another run may start a server on the same number at the same moment; the loser exits.
    deadline=$((SECONDS + wait_limit))
    while kill -0 "$xvfb_pid" 2>/dev/null && ((SECONDS < deadline)); do
      if xvfb_serves "$n"; then
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    stop_process "$xvfb_pid"
    xvfb_pid=
  done
  fail "no free display among :91..:140 for Xvfb"
}

# --- windows, focus, clipboard -----------------------------------------------------------------

# Prints the id of the shown window titled exactly TITLE.
shown_window() {
  local title=$1 id
  for id in $(xdotool search --onlyvisible --name "$title" 2>/dev/null); do
    if [[ "$(xdotool getwindowname "$id" 2>/dev/null)" == "$title" ]]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

window_shown() {
  shown_window "$1" >/dev/null
}

window_gone() {
  ! window_shown "$1"
}

# Waits for the window titled TITLE and stores its id in the variable named VAR.
wait_for_window() {
  local title=$1 var=$2
  wait_for "window \"$title\"" window_shown "$title"
  printf -v "$var" '%s' "$(shown_window "$title")"
}

has_focus() {
  [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$1" ]]
}

focus() {
  local id=$1
  timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null || true
  wait_for "keyboard focus on window $id" has_focus "$id"
}

clipboard() {
  timeout 5 xclip -o -selection clipboard 2>/dev/null
}

# Waits until the clipboard holds exactly EXPECTED.
expect_clipboard() {
  local expected=$1 seen deadline=$((SECONDS + wait_limit))
  while true; do
    seen=$(clipboard || true)
    [[ $seen == "$expected" ]] && return 0
    if ! kill -0 "$app_pid" 2>/dev/null; then
      fail "quillmere exited while waiting for the clipboard to hold \"$expected\""
    fi
    if ((SECONDS >= deadline)); then
      fail "the clipboard holds \"$seen\" after ${wait_limit}s, expected \"$expected\""
    fi
    sleep 0.1
  done
}

# A search ends beside the window, a moment after its key: Ctrl+C until the match it selects is
# what the clipboard holds.
copied() {
  xdotool key ctrl+c
  [[ $(clipboard || true) == "$1" ]]
}
copy_match() {
  wait_for "the clipboard to hold \"$1\" after a search" copied "$1"
}

# The text of an RTF document as an independent reader sees it, one line per paragraph.
rtf_text() {
  unrtf --html "$1" 2>/dev/null | python3 -c '
import html, re, sys
page = sys.stdin.read()
body = page[page.find("<body>") + len("<body>"):page.find("</body>")]
body = body.replace("\n", "").replace("<br>", "\n")
body = re.sub(r"<[^>]+>", "", body)
print(html.unescape(body).strip("\n"))
'
}

app_gone() {
  ! kill -0 "$app_pid" 2>/dev/null
}

# --- the journal -------------------------------------------------------------------------------

readonly journal_lines=("Journal line one" "error here" "Привет мир" "second ERROR line")

# Each character is one unit, low byte first; Cyrillic ones are 04xx units. The decoder looks
# at every second byte, the high byte of a unit, so a line break is a 0D in the high byte slot
# after the line's last unit, followed by its five bytes.
write_journal() {
  python3 - "$1" "${journal_lines[@]}" <<'PY'
import sys

path, lines = sys.argv[1], sys.argv[2:]
out = bytearray()
for number, line in enumerate(lines):
    if number:
        out += b"\x00\x0d" + b"\x00\x0a\x00\x00\x00"
    for ch in line:
        code = ord(ch)
        assert code < 0x80 or 0x410 <= code <= 0x44F, ch
        out += bytes([code & 0xFF, code >> 8])
with open(path, "wb") as f:
    f.write(out)
PY
}

# A journal of at least SIZE_MB MiB: the same line over and over, then "the very last line".
write_big_journal() {
  python3 - "$1" "$2" <<'PY'
import sys

path, size = sys.argv[1], int(sys.argv[2]) << 20
def units(text):
    return b"".join(bytes([ord(ch) & 0xFF, ord(ch) >> 8]) for ch in text)
line_break = b"\x00\x0d" + b"\x00\x0a\x00\x00\x00"
block = (units("a line of a big journal, Журнал событий") + line_break) * 4096
with open(path, "wb") as f:
    written = 0
    while written < size:
        f.write(block)
        written += len(block)
    f.write(units("the very last line"))
PY
}

# --- the run -----------------------------------------------------------------------------------

journal="$work/journal.dat"
write_journal "$journal"
step "wrote $journal"

start_xvfb
step "Xvfb serves $DISPLAY"
xdotool mousemove "${screen_size%x*}" "${screen_size#*x}"

mkdir -m 700 "$work/runtime"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION QT_QPA_PLATFORMTHEME WAYLAND_DISPLAY
start_quillmere() {
  QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$work/runtime" \
    XDG_CONFIG_HOME="$work/config" HOME="$work" "$program" >"$work/quillmere.log" 2>&1 &
  app_pid=$!
  step "started quillmere (pid $app_pid)"
}
start_quillmere
# Once in many runs, on a busy machine, the client's first connection to the fresh server is
# refused although the server answers xdpyinfo; that says nothing of quillmere, so it is
# started once more. Any other early exit fails the test as before.
while kill -0 "$app_pid" 2>/dev/null && ! window_shown "Quillmere 1.0"; do
  sleep 0.1
done
if ! kill -0 "$app_pid" 2>/dev/null && grep -qE "could not connect to display|cannot connect to the display" "$work/quillmere.log"; then
  wait "$app_pid" || true
  step "the X server refused quillmere's first connection; starting it again"
  start_quillmere
fi
app_expected_to_run=true

wait_for_window "Quillmere 1.0" main
step "main window $main is shown"

focus "$main"
xdotool key alt+o
step "Alt+O"
wait_for_window "Open" open_dialog
step "open dialog $open_dialog is shown"

focus "$open_dialog"
xdotool type --delay 15 "$journal"
xdotool key Return
step "typed the journal's path and Enter"
wait_for "the open dialog to close" window_gone "Open"

wait_for_window "Quillmere" message_box
step "message box $message_box \"Quillmere\" is shown"
focus "$message_box"
xdotool key Return
wait_for "the message box to close" window_gone "Quillmere"
step "dismissed the message box with Enter"

focus "$main"
xdotool type --delay 15 "error"
xdotool key Return
copy_match "error"
step "searched for \"error\" and copied the selection"
step "clipboard holds \"error\""

xdotool key F3
copy_match "ERROR"
step "F3 and copied the selection"
step "clipboard holds \"ERROR\""

if [[ -n ${QUILLMERE_E2E_SHOTS:-} ]]; then
  mkdir -p "$QUILLMERE_E2E_SHOTS"
  import -window "$main" "$QUILLMERE_E2E_SHOTS/after-search.png"
  step "saved $QUILLMERE_E2E_SHOTS/after-search.png"
fi

xdotool key ctrl+a ctrl+c
step "selected all and copied"
expect_clipboard "$(printf '%s\n' "${journal_lines[@]}")"
step "clipboard holds the whole journal, Cyrillic line included"

saved="$work/journal.txt"
focus "$main"
xdotool key alt+s
step "Alt+S"
wait_for_window "Save As" save_dialog
step "save dialog $save_dialog is shown"
focus "$save_dialog"
xdotool key Return
step "accepted the offered name with Enter"
wait_for "the save dialog to close" window_gone "Save As"
wait_for "$saved to be written" test -s "$saved"
expected_text=$(printf '%s\n' "${journal_lines[@]}")
saved_text=$(rtf_text "$saved")
[[ $saved_text == "$expected_text" ]] ||
  fail "$saved reads back as \"$saved_text\", expected \"$expected_text\""
step "$saved reads back to the shown text"

big="$work/big.dat"
write_big_journal "$big" "${QUILLMERE_E2E_BIG_MB:-100}"
step "wrote $big ($(stat -c %s "$big") bytes)"
focus "$main"
xdotool key alt+o
wait_for_window "Open" open_dialog
focus "$open_dialog"
xdotool key ctrl+a
xdotool type --delay 15 "$big"
xdotool key Return
wait_for "the open dialog to close" window_gone "Open"
wait_for_window "Quillmere" message_box
step "opened $big: the message box is shown"
focus "$message_box"
xdotool key Return
wait_for "the message box to close" window_gone "Quillmere"

# The search field has the focus and still holds "error": the term at the very end instead.
focus "$main"
xdotool key ctrl+a
xdotool type --delay 15 "VERY LAST"
xdotool key Return
# The search runs beside the window, so the match is copied once it is shown, not at once.
copy_match "very last"
step "found \"very last\" at the end of the big journal"
xdotool key ctrl+Home ctrl+End shift+Home ctrl+c
expect_clipboard "the very last line"
step "Ctrl+End reaches the last line"

focus "$main"
xdotool key alt+x
step "Alt+X"
app_expected_to_run=false
wait_for "quillmere to exit" app_gone
if wait "$app_pid"; then
  status=0
else
  status=$?
fi
app_pid=
((status == 0)) || fail "quillmere exited with status $status"
step "quillmere exited with status 0"

passed=true
echo "end_to_end: passed in $((SECONDS - started))s"
