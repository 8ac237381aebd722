#pragma once

// Bytes from the operating system's random source, for values a web page must not guess.

#include "sarvo/base/result.hpp"

#include <span>

namespace sarvo {

// Fills `bytes` from the kernel's random source, waiting for it if it is not ready yet. Fails
// with the system's error text; there is no weaker fallback.
[[nodiscard]] Status fill_random(std::span<unsigned char> bytes);

} // namespace sarvo
