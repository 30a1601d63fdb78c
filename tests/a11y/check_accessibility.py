"""Asks a running quillmere, over the accessibility bus, what a screen reader asks.

    check_accessibility.py PATH_TO_QUILLMERE WORK_FOLDER

Run inside a D-Bus session of its own (accessibility_bus.sh does that). It starts Xvfb and
quillmere on a journal of 2,000 lines, then checks the names and roles of the window, the
search field and the viewer; the viewer's character count; that every boundary question at
the ends of the text is answered; and that a search is told as a selection that reads back as
the term found.
"""

import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

import pyatspi  # noqa: E402

WAIT = float(os.environ.get("QUILLMERE_A11Y_WAIT", "20"))
LINES = [f"{n:04d} event logged, status ok" for n in range(1, 2000)] + ["2000 the last error"]
TERM = "error"

program, work = sys.argv[1], sys.argv[2]
processes = []


def fail(message):
    print(f"accessibility_bus: FAIL: {message}", file=sys.stderr)
    log = os.path.join(work, "quillmere.log")
    if os.path.exists(log):
        with open(log, encoding="utf-8", errors="replace") as f:
            print("quillmere said:\n" + f.read(), file=sys.stderr)
    sys.exit(1)


def step(message):
    print(f"accessibility_bus: {message}", flush=True)


def pump(seconds):
    # The bindings learn of new applications and windows through bus signals, which arrive
    # only while the main loop runs.
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not context.iteration(False):
            time.sleep(0.02)


def wait_for(what, condition):
    deadline = time.monotonic() + WAIT
    while True:
        try:
            value = condition()
        except GLib.Error:
            value = None
        if value:
            return value
        if quillmere.poll() is not None:
            fail(f"quillmere exited with status {quillmere.returncode} while waiting for {what}")
        if time.monotonic() > deadline:
            fail(f"no {what} within {WAIT:.0f}s")
        pump(0.1)


def write_journal(path):
    # Two-byte units, low byte first; a line break is a 0D in the high byte slot after the
    # line's last unit, then its five bytes (as tests/e2e/end_to_end.sh writes them).
    out = bytearray()
    for number, line in enumerate(LINES):
        if number:
            out += b"\x00\x0d\x00\x0a\x00\x00\x00"
        for ch in line:
            out += bytes([ord(ch), 0])
    with open(path, "wb") as f:
        f.write(out)


def start_xvfb():
    for n in range(141, 190):
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        xvfb = subprocess.Popen(
            ["Xvfb", f":{n}", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        deadline = time.monotonic() + WAIT
        while xvfb.poll() is None and time.monotonic() < deadline:
            if subprocess.run(["xdpyinfo", "-display", f":{n}"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                os.environ["DISPLAY"] = f":{n}"
                return
            time.sleep(0.1)
        xvfb.kill()
        processes.remove(xvfb)
    fail("no free display among :141..:189 for Xvfb")


def descendants(node, depth=0):
    if node is None or depth > 12:
        return
    yield node
    for i in range(node.childCount):
        yield from descendants(node.getChildAtIndex(i), depth + 1)


def find(root, role, name=None):
    for node in descendants(root):
        if node.getRoleName() == role and (name is None or node.name == name):
            return node
    return None


def application():
    for i in range(pyatspi.Registry.getDesktop(0).childCount):
        app = pyatspi.Registry.getDesktop(0).getChildAtIndex(i)
        if app is not None and app.get_process_id() == quillmere.pid:
            return app
    return None


def main():
    global quillmere
    # A program that never answers fails its question after this long instead of hanging.
    Atspi.set_timeout(5000, 15000)
    signal.alarm(int(10 * WAIT))

    journal = os.path.join(work, "log.dat")
    write_journal(journal)
    start_xvfb()
    step(f"Xvfb serves {os.environ['DISPLAY']}")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               LC_ALL="C.UTF-8")
    log_path = os.path.join(work, "quillmere.log")
    # Now and then a fresh Xvfb refuses a client's first connection although it answers
    # xdpyinfo (tests/e2e/end_to_end.sh meets it too); that says nothing of quillmere, so it
    # is started again. Any other early exit fails the test.
    for attempt in range(3):
        with open(log_path, "wb") as log:
            quillmere = subprocess.Popen([program, journal], env=env, stdout=log, stderr=log)
        processes.append(quillmere)
        deadline = time.monotonic() + WAIT
        while quillmere.poll() is None and time.monotonic() < deadline:
            if application():
                break
            pump(0.1)
        if quillmere.poll() is None:
            break
        with open(log_path, encoding="utf-8", errors="replace") as f:
            said = f.read()
            # Qt's words, or quillmere's own when its check of the display meets the refusal.
            if ("could not connect to display" not in said and
                    "cannot connect to the display" not in said):
                break
        step(f"the X server refused quillmere's connection (attempt {attempt + 1}); again")

    app = wait_for("quillmere on the accessibility bus", application)
    window = wait_for("the main window", lambda: find(app, "frame", "Quillmere 1.0"))
    step("the main window is a frame of the application")

    # Opening the journal ends with the "Finished" message box: pressed through its button.
    ok = wait_for("the message box's OK", lambda: find(app, "push button", "OK"))
    ok.queryAction().doAction(0)
    wait_for("the message box to close", lambda: find(app, "push button", "OK") is None)
    step("pressed OK in the message box")

    field = find(window, "text", "Find")
    if field is None:
        fail("no text field named \"Find\"")
    labels = [target.name for relation in field.getRelationSet()
              if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
              for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
    if "Find:" not in labels:
        fail(f"the Find field is labelled by {labels}, not by \"Find:\"")
    viewer = find(window, "text", "Journal text")
    if viewer is None:
        fail("no text named \"Journal text\"")
    if viewer.description != "log.dat":
        fail(f"the viewer's description is \"{viewer.description}\", not the journal's name")
    for node in descendants(window):
        if node.getRoleName() == "frame" and node != window:
            fail(f"a frame inside the window: \"{node.name}\" (the bottom panel?)")
    step("the Find field, its label and the viewer are named")

    text = viewer.queryText()
    count = sum(len(line) for line in LINES) + len(LINES) - 1
    if text.characterCount != count:
        fail(f"the viewer tells {text.characterCount} characters, not {count}")
    step(f"the viewer tells all {count} characters")

    boundaries = {
        "char": pyatspi.TEXT_BOUNDARY_CHAR,
        "word start": pyatspi.TEXT_BOUNDARY_WORD_START,
        "word end": pyatspi.TEXT_BOUNDARY_WORD_END,
        "sentence start": pyatspi.TEXT_BOUNDARY_SENTENCE_START,
        "sentence end": pyatspi.TEXT_BOUNDARY_SENTENCE_END,
        "line start": pyatspi.TEXT_BOUNDARY_LINE_START,
        "line end": pyatspi.TEXT_BOUNDARY_LINE_END,
    }
    for name, boundary in boundaries.items():
        for offset in (count, count - 1, 0):
            started = time.monotonic()
            try:
                got, start, end = text.getTextAtOffset(offset, boundary)
            except GLib.Error as error:
                fail(f"text at {offset} by {name} is not answered: {error.message}")
            if time.monotonic() - started > 2:
                fail(f"text at {offset} by {name} took {time.monotonic() - started:.1f}s")
            if not 0 <= start <= end <= count or got != text.getText(start, end):
                fail(f"text at {offset} by {name} is \"{got}\" at [{start}, {end})")
    line, start, end = text.getTextAtOffset(count - 1, pyatspi.TEXT_BOUNDARY_LINE_START)
    if line != LINES[-1]:
        fail(f"the last line reads \"{line}\"")
    step("every boundary is answered at the start and at the end")

    heard = []

    def on_selection(event):
        if event.source == viewer:
            heard.append(event)
            pyatspi.Registry.stop()

    def search():
        subprocess.run(["xdotool", "type", "--delay", "15", TERM], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        return False

    def give_up():
        pyatspi.Registry.stop()
        return False

    # The field has the keyboard focus once a journal is open; the display has no window
    # manager, so the window is given the X focus by hand.
    wid = subprocess.run(["xdotool", "search", "--pid", str(quillmere.pid), "--name",
                          "^Quillmere 1.0$"], capture_output=True, text=True).stdout.split()
    if not wid:
        fail("no X window for the main window")
    subprocess.run(["xdotool", "windowfocus", "--sync", wid[0]], check=False, timeout=10)
    pyatspi.Registry.registerEventListener(on_selection, "object:text-selection-changed")
    GLib.timeout_add(200, search)
    GLib.timeout_add(int(WAIT * 1000), give_up)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_selection, "object:text-selection-changed")
    if not heard:
        fail(f"no text-selection-changed from the viewer after searching for \"{TERM}\"")
    if text.getNSelections() != 1:
        fail(f"{text.getNSelections()} selections after the search")
    start, end = text.getSelection(0)
    if text.getText(start, end) != TERM:
        fail(f"the selection reads \"{text.getText(start, end)}\" at [{start}, {end})")
    if text.caretOffset != end:
        fail(f"the caret is told at {text.caretOffset}, not after the match at {end}")
    step(f"the search is told as the selection \"{TERM}\" at [{start}, {end})")
    print("accessibility_bus: passed")


try:
    main()
finally:
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
