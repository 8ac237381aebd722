#pragma once

// How the shell makes failures show: an always-on check for misuse that a correct program never
// commits, and one way to report a failure that was caught and is not passed on.

#include <string>
#include <string_view>

namespace sarvo {

// Writes `text` and a line break to standard error in one write, so that lines of different
// threads do not interleave.
void write_stderr_line(std::string_view text);

// Ends the process at once (abort) after writing "sarvo: fatal: " + `what` to standard error.
// For misuse of the shell's API; active in every build, NDEBUG included.
[[noreturn]] void fatal(std::string_view what);

// Checks an invariant in every build: `fatal(what)` when `ok` is false.
inline void check(bool ok, std::string_view what) {
    if (!ok) {
        fatal(what);
    }
}

// The text of the exception being handled: its `what()` for a std::exception, otherwise a
// description of it. Call only inside a catch block.
std::string caught_exception_text();

// Reports a failure caught inside a catch block and not passed on: writes
// "sarvo: " + `what` + " failed: " + the exception's text to standard error.
void report_caught_failure(std::string_view what);

} // namespace sarvo
