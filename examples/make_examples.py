#!/usr/bin/env python3
"""Writes the example journals in this folder, for a first run of the viewer and the converter.

    python3 examples/make_examples.py [FOLDER]

Each journal holds its text as two-byte units, low byte first, lines ending in CR LF:
  welcome.dat    a short note in Latin and Cyrillic, with one letter (the small yo) that the
                 decoder has no byte for, so opening it shows one "Cannot decode 81" message
  log.dat        a few thousand log lines, Latin with Cyrillic words
  long-line.dat  one line of about 100,000 characters, to scroll through a line wider than any
                 screen
The text is the same on every run, so the committed files can be checked against it.
"""

import os
import random
import sys

WELCOME = """Welcome to Quillmere.
This journal is one of the examples written by examples/make_examples.py.

Добро пожаловать! Это пример журнала: латиница и кириллица вместе.
Поиск не различает регистр: введите ЖУРНАЛ или журнал и нажмите Enter, затем F3.

The next line has a letter the journal's code table does not hold, so it is shown as ?
and reported once when the journal opens: ёлка.
Save writes the shown text as an RTF document; quillmere-convert does the same from a terminal.
"""

LATIN = ["request", "session", "opened", "closed", "record", "buffer", "flushed", "value",
         "status", "OK", "worker", "queue", "checksum", "verified", "file", "path", "saved"]
CYRILLIC = ["файл", "запись", "журнал", "данные", "строка", "открыт", "закрыт", "готово",
            "Сервер", "Клиент", "ВНИМАНИЕ", "сеанс", "ожидание", "Проверка", "успешно"]
LEVELS = ["INFO", "INFO", "DEBUG", "WARN", "TRACE"]


def words(rng, count):
    return " ".join(rng.choice(CYRILLIC if rng.random() < 0.2 else LATIN) for _ in range(count))


def log_text(rng, lines):
    out = []
    ms = 0
    for _ in range(lines):
        ms += rng.randint(1, 900)
        stamp = "%02d:%02d:%02d.%03d" % (ms // 3600000 % 24, ms // 60000 % 60, ms // 1000 % 60,
                                         ms % 1000)
        out.append("%s %s %s\n" % (stamp, rng.choice(LEVELS), words(rng, rng.randint(4, 14))))
    return "".join(out)


def long_line_text(rng):
    return "Start of a long line. " + words(rng, 14000) + " End of the long line.\n" + \
        "A short line after it.\n"


def journal_bytes(text):
    for ch in text:
        code = ord(ch)
        # ASCII and the Cyrillic letters the decoder maps, and the one yo of welcome.dat.
        assert code < 0x80 or 0x0410 <= code <= 0x044F or ch in "Ёё", repr(ch)
    return text.replace("\n", "\r\n").encode("utf-16-le")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(1251)
    journals = {
        "welcome.dat": WELCOME,
        "log.dat": log_text(rng, 2000),
        "long-line.dat": long_line_text(rng),
    }
    for name, text in journals.items():
        # One message box at most per journal.
        assert text.count("Ё") + text.count("ё") <= 1, name
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(journal_bytes(text))
        print("%s: %d bytes" % (path, os.path.getsize(path)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
