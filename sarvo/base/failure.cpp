/*
 * Reports failures on standard error: fatal writes a prefixed line and aborts, and
 * report_caught_failure prints a swallowed exception's text, found by rethrowing the current
 * exception.
 */
#include "sarvo/base/failure.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace sarvo {

void write_stderr_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    // Flushing standard output first keeps its earlier text ahead of this line when both streams
    // share one terminal or file.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void fatal(std::string_view what) {
    write_stderr_line("sarvo: fatal: " + std::string(what));
    std::abort();
}

std::string caught_exception_text() {
    std::exception_ptr current = std::current_exception();
    if (!current) {
        return "no exception";
    }
    try {
        // Rethrowing is the only way to learn the stored exception's type, so std::exception can
        // give its what().
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

void report_caught_failure(std::string_view what) {
    write_stderr_line("sarvo: " + std::string(what) + " failed: " + caught_exception_text());
}

} // namespace sarvo
