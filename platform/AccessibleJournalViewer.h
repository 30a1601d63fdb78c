#pragma once

#include "journal/JournalText.h"

namespace platform {

class JournalViewer;

// Makes every JournalViewer known to accessibility tools through its own interface. Safe to
// call more than once.
void InstallAccessibleJournalViewer();

// Tell accessibility tools, when any listen, what changed in a viewer: the caret moved (and
// the selection with it when `selectionChanged`), or its text `old` gave way to a new one.
void NotifyCaretMoved(JournalViewer* viewer, bool selectionChanged);
void NotifyTextReplaced(JournalViewer* viewer, const journal::JournalText& old) noexcept;

}  // namespace platform
