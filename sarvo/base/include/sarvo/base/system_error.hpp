#pragma once

// The text of an operating-system error number, as the shell reports it.

#include <string>

namespace sarvo {

// The system's message for an errno value ("No such file or directory"). Safe to call from any
// thread (unlike std::strerror).
[[nodiscard]] std::string system_error_text(int error);

} // namespace sarvo
