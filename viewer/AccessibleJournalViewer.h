#pragma once

#include <cstdint>

#include "journal/JournalText.h"

namespace viewer {

class JournalViewer;

// Makes every JournalViewer known to accessibility tools through its own interface. Safe to
// call more than once.
void InstallAccessibleJournalViewer();

// Texts of more characters than this are told only around the screen (2^31 - 1 unless set,
// as offsets are ints); returns the limit it replaces. For tests of that on small texts.
std::uint64_t SetWholeTextLimit(std::uint64_t characters);

// Tell accessibility tools, when any listen, what changed in a viewer: the caret moved (and
// the selection with it when `selectionChanged`), or its text `old` gave way to a new one.
void NotifyCaretMoved(JournalViewer* viewer, bool selectionChanged);
void NotifyTextReplaced(JournalViewer* viewer, const journal::JournalText& old) noexcept;

}  // namespace viewer
