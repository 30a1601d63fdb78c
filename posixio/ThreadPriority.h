#pragma once

namespace posixio {

// Lowers the calling thread's scheduling priority (its nice value) by `steps`, and with it that
// of every thread it starts afterwards: work beside the window that takes every processor then
// yields to the window's thread whenever it wakes. Nothing changes where the system refuses.
void LowerThreadPriority(int steps);

}  // namespace posixio
