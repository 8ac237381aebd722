#pragma once

// The arguments this process was started with, as the kernel holds them.

#include <string>
#include <vector>

namespace sarvo::plugins::detail {

// This process's own arguments, program path first (read from /proc/self/cmdline, so the
// facilities need no copy of main's argv).
std::vector<std::string> own_arguments();

} // namespace sarvo::plugins::detail
