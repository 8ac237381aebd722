#pragma once

// The failure of building the application context from its compiled constants.

#include <stdexcept>
#include <string>
#include <utility>

namespace brindlow {

// A constant that should always parse did not. This is the one exception that leaves this
// module, by design: the building has no error result, because its inputs are constants, and a
// failure means a broken build. The start-up thread catches it at the thread boundary and ends
// the process with "the generated Sarvo `Context` panicked during creation". `what()` names
// the constant; `parse_error()` is the parser's own text.
class ContextBuildError : public std::runtime_error {
public:
    explicit ContextBuildError(const std::string& what, std::string parse_error = {})
        : std::runtime_error(what), m_parse_error(std::move(parse_error)) {}
    const std::string& parse_error() const { return m_parse_error; }

private:
    std::string m_parse_error;
};

} // namespace brindlow
