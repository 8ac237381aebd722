#pragma once

// The result type of every operation that can fail: a value, or an error text.
// Error texts are what the user or the calling page finally sees, so they are kept verbatim.

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace sarvo {

template <class T> using Result = tl::expected<T, std::string>;

// An empty success, for operations that only succeed or fail.
using Status = Result<void>;

// Builds the failure side of a Result: `return fail("empty host");`
inline tl::unexpected<std::string> fail(std::string text) {
    return tl::unexpected<std::string>(std::move(text));
}

} // namespace sarvo
