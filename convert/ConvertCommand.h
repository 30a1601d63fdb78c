#pragma once

#include <span>
#include <string_view>

namespace convert {

// The whole program: reads the command line, converts each journal, and reports on `errFd`.
// Returns the exit status: 0 when every journal was converted, 1 when any was not, 2 for a
// command line that cannot be understood.
int RunCommand(std::span<const std::string_view> arguments, int outFd, int errFd);

}  // namespace convert
