#pragma once

// The default window icon: 1024 x 1024 RGBA pixels (a white "b" on #060E23), generated at build
// time and embedded in the program. The pixels are constant and live as long as the process.

#include "sarvo/core/context.hpp"

#include <cstddef>
#include <cstdint>

namespace brindlow {

inline constexpr std::uint32_t k_icon_width = 1024;
inline constexpr std::uint32_t k_icon_height = 1024;
inline constexpr std::size_t k_icon_size = std::size_t{k_icon_width} * k_icon_height * 4;

// The icon as an image that refers to the embedded pixels in place (no copy).
sarvo::Image default_window_icon();

} // namespace brindlow
