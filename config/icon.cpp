#include "config/icon.hpp"

#include "sarvo/base/failure.hpp"

// Defined by the .S file that brindlow_embed_file generates from the generator's output.
extern "C" const std::uint8_t brindlow_default_window_icon_rgba[];
extern "C" const std::uint64_t brindlow_default_window_icon_rgba_size;

namespace brindlow {

sarvo::Image default_window_icon() {
    // The generator and this file agree on the size; a mismatch is a broken build.
    sarvo::check(brindlow_default_window_icon_rgba_size == k_icon_size,
                 "default window icon: embedded data has the wrong size");
    return sarvo::Image{brindlow_default_window_icon_rgba, k_icon_size, k_icon_width,
                        k_icon_height};
}

} // namespace brindlow
