#!/usr/bin/env python3
"""Writes a generated journal file, for timing the whole program on large input.

The lines are those of bench/SampleJournal.cpp, byte for byte for the same size and seed:
log-like lines of 40-120 characters, mostly Latin with some Cyrillic words, stored as
two-byte units low byte first and ending in CR LF. A few lines end in an ellipsis, which the
decoder drops, so the scan meets that CR as a line marker and the marker swallows the first
unit of the next line; a few em dashes are dropped mid-line, and "ё" decodes to '?'.

    make_journal.py OUT.dat SIZE_MB [--seed N] [--expected TEXT]

SIZE_MB is in MiB and may be fractional; whole lines are written until the file holds at least
that much. --expected also writes the Windows-1251 text the decoder must give for the file.
"""

import argparse
import sys

MASK = (1 << 64) - 1

# Keep these lists and every draw below in step with bench/SampleJournal.cpp.
LATIN_WORDS = [
    "request", "response", "session", "opened", "closed", "connection", "timeout",
    "retry", "queue", "worker", "started", "stopped", "value", "record",
    "index", "buffer", "flushed", "bytes", "read", "written", "cache",
    "hit", "miss", "config", "loaded", "module", "service", "status",
    "OK", "failed", "user", "login", "logout", "disk", "sector",
    "checksum", "verified", "packet", "sent", "received", "port", "host",
    "thread", "pool", "task", "done", "pending", "skipped", "file",
    "path", "Saved", "Loading", "Reading", "Writing", "the", "of",
    "to", "and", "in", "for", "with", "from",
]
CYRILLIC_WORDS = [
    "файл", "запись", "журнал", "данные", "строка",
    "открыт", "закрыт", "готово", "Сервер", "Клиент",
    "ВНИМАНИЕ", "сеанс", "завершён", "пользователь", "всё",
    "Отчёт", "соединение", "ожидание", "Проверка", "успешно",
]
LEVELS = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "TRACE", "INFO", "DEBUG"]
EM_DASH = "\u2014"
ELLIPSIS = "\u2026"


def decoded_bytes(text):
    """What the decoder makes of `text` when every unit is met in step; returns the bytes and
    how many letters it reports as undecodable."""
    out = bytearray()
    unmapped = 0
    for ch in text:
        code = ord(ch)
        high, low = code >> 8, code & 0xFF
        if high == 0x00:
            out.append(low)
        elif high == 0x04:
            if 0x10 <= low <= 0x4F:
                out.append(low + 0xB0)
            else:
                out.append(ord("?"))
                unmapped += 1
        # Any other unit is dropped.
    return bytes(out), unmapped


class Piece:
    """A word or separator, encoded once: its units, its bytes and its decoded bytes."""

    __slots__ = ("units", "raw", "decoded", "unmapped")

    def __init__(self, text):
        self.units = len(text)
        self.raw = text.encode("utf-16-le")
        self.decoded, self.unmapped = decoded_bytes(text)


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)


def generate(min_bytes, seed, journal, expected):
    """Writes whole lines to the `journal` file object (and their decoded text to `expected`,
    when given) until at least `min_bytes` bytes are written. Returns (bytes, lines, unmapped)."""
    latin = [Piece(w) for w in LATIN_WORDS]
    cyrillic = [Piece(w) for w in CYRILLIC_WORDS]
    levels = [Piece(w) for w in LEVELS]
    space = Piece(" ")
    dashed = Piece(" " + EM_DASH + " ")
    line_end = Piece("\r\n")
    ellipsis_end = Piece(ELLIPSIS + "\r\n")

    random = SplitMix64(seed)
    clock_ms = 0
    swallow_first = False
    written = lines = unmapped = 0
    raw_chunk, text_chunk = [], []

    def flush():
        journal.write(b"".join(raw_chunk))
        raw_chunk.clear()
        if expected is not None:
            expected.write(b"".join(text_chunk))
        text_chunk.clear()

    while written < min_bytes:
        r = random.next()
        target = 40 + r % 66
        ellipsis = ((r >> 8) & 15) == 0
        clock_ms += 1 + (r >> 16) % 1000

        stamp = "%02d:%02d:%02d.%03d " % (
            clock_ms // 3600000 % 24, clock_ms // 60000 % 60, clock_ms // 1000 % 60,
            clock_ms % 1000)
        pieces = [Piece(stamp), levels[(r >> 32) & 7]]
        units = len(stamp) + pieces[1].units
        while units < target:
            w = random.next()
            sep = dashed if ((w >> 4) & 31) == 0 else space
            kind = w & 15
            pick = w >> 16
            if kind < 2:
                word = cyrillic[pick % len(cyrillic)]
            elif kind == 2:
                word = Piece(str(pick % 100000))
            else:
                word = latin[pick % len(latin)]
            pieces.append(sep)
            pieces.append(word)
            units += sep.units + word.units
        pieces.append(ellipsis_end if ellipsis else line_end)

        raw = b"".join(p.raw for p in pieces)
        text = b"".join(p.decoded for p in pieces)
        if swallow_first:
            # The line marker ending the line before took the first unit, a digit of the stamp.
            text = text[1:]
        swallow_first = ellipsis
        unmapped += sum(p.unmapped for p in pieces)
        raw_chunk.append(raw)
        text_chunk.append(text)
        written += len(raw)
        lines += 1
        if len(raw_chunk) >= 4096:
            flush()
    flush()
    return written, lines, unmapped


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", help="journal file to write")
    parser.add_argument("size_mb", type=float, help="least size in MiB")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--expected", help="also write the decoded Windows-1251 text here")
    args = parser.parse_args()
    if args.size_mb <= 0:
        parser.error("size_mb must be positive")

    min_bytes = int(args.size_mb * (1 << 20))
    expected = open(args.expected, "wb") if args.expected else None
    try:
        with open(args.path, "wb") as journal:
            written, lines, unmapped = generate(min_bytes, args.seed, journal, expected)
    finally:
        if expected is not None:
            expected.close()
    print("%s: %d bytes, %d lines, %d undecodable letters" % (args.path, written, lines, unmapped))
    return 0


if __name__ == "__main__":
    sys.exit(main())
