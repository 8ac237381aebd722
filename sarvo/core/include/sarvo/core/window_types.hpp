#pragma once

// Plain values shared by the window API and the backend contract.

#include <cstdint>
#include <vector>

namespace sarvo {

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// RGBA pixels owned by one window.
struct OwnedImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const OwnedImage&) const = default;
};

} // namespace sarvo
