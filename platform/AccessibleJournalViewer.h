#pragma once

namespace platform {

// Makes every JournalViewer known to accessibility tools through its own interface. Safe to
// call more than once.
void InstallAccessibleJournalViewer();

}  // namespace platform
