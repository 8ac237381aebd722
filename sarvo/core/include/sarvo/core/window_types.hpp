#pragma once

// Plain values shared by the window API and the backend contract.

#include <cstddef>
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

// The largest icon side a window system is handed: GDK drops icons of more than 262,144 pixels
// from _NET_WM_ICON, and task bars draw them far smaller than 256 anyway.
inline constexpr std::uint32_t k_max_window_icon_side = 256;

// The picture a window system takes for an icon of `width` x `height` RGBA pixels (`rgba` holds
// width * height * 4 bytes): the pixels as they are when both sides fit in
// `k_max_window_icon_side`, otherwise a box average that keeps the aspect ratio (each picture
// pixel averages the block of source pixels it covers, colours weighted by their alpha).
OwnedImage window_system_icon(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);

} // namespace sarvo
