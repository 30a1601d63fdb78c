#pragma once

#include <cstdint>

#include "journal/JournalText.h"

class QWidget;

namespace viewer {

// Tell accessibility tools, when any listen, what changed in a text widget: the caret moved
// (and the selection with it when `selectionChanged`), as its accessible text interface counts
// offsets; or its text `old` gave way to `now`.
void TellCaretMoved(QWidget* widget, bool selectionChanged);
void TellTextReplaced(QWidget* widget, const journal::JournalText& old,
                      const journal::JournalText& now) noexcept;
// Or `now` is the text it showed, of `oldSize` bytes, with more after it.
void TellTextAppended(QWidget* widget, const journal::JournalText& now,
                      std::uint64_t oldSize) noexcept;

// Or the name of `widget`, such as a status's text, changed.
void TellNameChanged(QWidget* widget);

}  // namespace viewer
