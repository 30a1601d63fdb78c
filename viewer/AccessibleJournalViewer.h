#pragma once

namespace viewer {

// Makes every JournalViewer known to accessibility tools through its own interface, which asks
// the viewer what it shows. Safe to call more than once.
void InstallAccessibleJournalViewer();

}  // namespace viewer
