// The picture a window system takes for a window's icon: small icons as they are, larger ones
// scaled down by a box average.

#include "sarvo/core/window_types.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace sarvo {

OwnedImage window_system_icon(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    OwnedImage picture;
    if (width <= k_max_window_icon_side && height <= k_max_window_icon_side) {
        picture.rgba.assign(rgba, rgba + std::size_t{width} * height * 4);
        picture.width = width;
        picture.height = height;
        return picture;
    }
    // The longer side becomes the largest one taken, the other keeps the ratio (at least 1).
    const std::uint64_t longer = std::max(width, height);
    auto scaled = [&](std::uint32_t side) {
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(
            1, (side * std::uint64_t{k_max_window_icon_side} + longer / 2) / longer));
    };
    picture.width = scaled(width);
    picture.height = scaled(height);
    picture.rgba.resize(std::size_t{picture.width} * picture.height * 4);

    // Source column x falls in picture column column_of[x]; the blocks tile the source exactly.
    std::vector<std::uint32_t> column_of(width);
    for (std::uint32_t column = 0; column < picture.width; ++column) {
        const auto from = static_cast<std::uint32_t>(std::uint64_t{column} * width / picture.width);
        const auto to =
            static_cast<std::uint32_t>(std::uint64_t{column + 1} * width / picture.width);
        std::fill(column_of.begin() + from, column_of.begin() + to, column);
    }
    // Per picture column of the row being made: the alpha-weighted colour sums, the alpha sum
    // and the number of source pixels.
    struct Sums {
        std::uint64_t red = 0, green = 0, blue = 0, alpha = 0, count = 0;
    };
    std::vector<Sums> sums(picture.width);
    for (std::uint32_t row = 0; row < picture.height; ++row) {
        const auto from = static_cast<std::uint32_t>(std::uint64_t{row} * height / picture.height);
        const auto to =
            static_cast<std::uint32_t>(std::uint64_t{row + 1} * height / picture.height);
        std::fill(sums.begin(), sums.end(), Sums{});
        for (std::uint32_t y = from; y < to; ++y) {
            const std::uint8_t* pixel = rgba + std::size_t{y} * width * 4;
            for (std::uint32_t x = 0; x < width; ++x, pixel += 4) {
                Sums& block = sums[column_of[x]];
                const std::uint32_t alpha = pixel[3];
                block.red += std::uint64_t{pixel[0]} * alpha;
                block.green += std::uint64_t{pixel[1]} * alpha;
                block.blue += std::uint64_t{pixel[2]} * alpha;
                block.alpha += alpha;
                ++block.count;
            }
        }
        std::uint8_t* out = picture.rgba.data() + std::size_t{row} * picture.width * 4;
        for (const Sums& block : sums) {
            // Rounded to the nearest value; a fully transparent block is transparent black.
            auto colour = [&](std::uint64_t sum) {
                return block.alpha == 0
                           ? std::uint8_t{0}
                           : static_cast<std::uint8_t>((sum + block.alpha / 2) / block.alpha);
            };
            out[0] = colour(block.red);
            out[1] = colour(block.green);
            out[2] = colour(block.blue);
            out[3] = static_cast<std::uint8_t>((block.alpha + block.count / 2) / block.count);
            out += 4;
        }
    }
    return picture;
}

} // namespace sarvo
