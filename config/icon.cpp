#include "config/icon.hpp"

#include "sarvo/base/failure.hpp"

namespace brindlow {

sarvo::Image default_window_icon() {
    const std::span<const std::uint8_t> rgba = default_window_icon_rgba();
    // The generator and this file agree on the size; a mismatch is a broken build.
    sarvo::check(rgba.size() == k_icon_size,
                 "default window icon: embedded data has the wrong size");
    return sarvo::Image{rgba.data(), k_icon_size, k_icon_width, k_icon_height};
}

sarvo::Image default_window_icon_picture() {
    const std::span<const std::uint8_t> rgba = default_window_icon_picture_rgba();
    sarvo::check(rgba.size() == k_icon_picture_size,
                 "default window icon picture: embedded data has the wrong size");
    return sarvo::Image{rgba.data(), k_icon_picture_size, k_icon_picture_side, k_icon_picture_side};
}

} // namespace brindlow
