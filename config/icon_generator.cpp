// Build-time generator of the default window icon: a white lower-case "b" on #060E23, drawn
// from geometry (a stem and an elliptic bowl) with coverage by 16 x 16 supersampling, so no
// font file is involved and every build gives the same bytes.
//
// Usage: brindlow_icon_generator OUT.rgba OUT.png OUT_PICTURE.rgba
//   OUT.rgba          raw pixels, RGBA, rows top to bottom, 1024 * 1024 * 4 bytes (embedded by
//                     .incbin)
//   OUT.png           the same picture as a PNG, the packaging icon "icons/icon.png"
//   OUT_PICTURE.rgba  the picture a window system is handed for it, made by the shell's own
//                     window_system_icon (256 * 256 * 4 bytes, embedded too)

#include "sarvo/core/window_types.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

constexpr int k_size = 1024;
constexpr std::array<std::uint8_t, 3> k_background = {0x06, 0x0E, 0x23};

// All geometry in pixel units; pixel (x, y) covers [x, x + 1) x [y, y + 1). The glyph's pixels
// then lie exactly in columns 404-621 and rows 381-644.
constexpr int k_stem_left = 404;
constexpr int k_stem_right = 434; // exclusive: a stroke of 30
constexpr int k_stem_top = 381;
constexpr int k_baseline = 645; // exclusive
constexpr int k_stroke = 30;
// The bowl: an elliptic ring whose outer edge touches the stem's left edge, the baseline and
// column 622, and whose counter starts at the stem's right edge.
constexpr int k_bowl_center_x = 513;
constexpr int k_bowl_center_y = 560;
constexpr int k_bowl_outer_a = 109;
constexpr int k_bowl_outer_b = 85;
constexpr int k_bowl_inner_a = k_bowl_outer_a - k_stroke;
constexpr int k_bowl_inner_b = k_bowl_outer_b - k_stroke;

constexpr int k_samples = 16; // per axis
// Sample positions in units of 1/32 pixel: 2i + 1 for i in [0, 16) are the sample centres.
constexpr std::int64_t k_sub = std::int64_t{2} * k_samples;

// Integer arithmetic only, so the result does not depend on floating-point rounding.
bool inside_ellipse(std::int64_t sx, std::int64_t sy, std::int64_t a, std::int64_t b) {
    const std::int64_t dx = sx - k_sub * k_bowl_center_x;
    const std::int64_t dy = sy - k_sub * k_bowl_center_y;
    const std::int64_t ra = k_sub * a;
    const std::int64_t rb = k_sub * b;
    return dx * dx * rb * rb + dy * dy * ra * ra < ra * ra * rb * rb;
}

bool inside_glyph(std::int64_t sx, std::int64_t sy) {
    const bool stem = sx >= k_sub * k_stem_left && sx < k_sub * k_stem_right &&
                      sy >= k_sub * k_stem_top && sy < k_sub * k_baseline;
    const bool bowl = inside_ellipse(sx, sy, k_bowl_outer_a, k_bowl_outer_b) &&
                      !inside_ellipse(sx, sy, k_bowl_inner_a, k_bowl_inner_b);
    return stem || bowl;
}

// Coverage of one pixel, 0 to 256.
int coverage(int x, int y) {
    int covered = 0;
    for (int j = 0; j < k_samples; ++j) {
        for (int i = 0; i < k_samples; ++i) {
            if (inside_glyph(k_sub * x + 2 * std::int64_t{i} + 1,
                             k_sub * y + 2 * std::int64_t{j} + 1)) {
                ++covered;
            }
        }
    }
    return covered;
}

std::vector<std::uint8_t> draw() {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(k_size) * k_size * 4);
    for (int y = 0; y < k_size; ++y) {
        for (int x = 0; x < k_size; ++x) {
            // Only pixels near the glyph can be covered; the rest is background.
            const bool near = x >= k_stem_left - 1 && x <= k_bowl_center_x + k_bowl_outer_a &&
                              y >= k_stem_top - 1 && y <= k_baseline;
            const int cov = near ? coverage(x, y) : 0;
            std::uint8_t* pixel = &rgba[static_cast<std::size_t>(y * k_size + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // White blended over the background by coverage, rounded to nearest.
                const int bg = k_background[static_cast<std::size_t>(c)];
                pixel[c] = static_cast<std::uint8_t>(bg + ((255 - bg) * cov + 128) / 256);
            }
            pixel[3] = 255;
        }
    }
    return rgba;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
               const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, &out[type_at], static_cast<uInt>(4 + data.size()));
    put_be32(out, static_cast<std::uint32_t>(crc));
}

// PNG: 8-bit RGBA, no interlace, every row with filter type 0.
bool encode_png(const std::vector<std::uint8_t>& rgba, std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> raw;
    raw.reserve(rgba.size() + k_size);
    const std::size_t stride = static_cast<std::size_t>(k_size) * 4;
    for (int y = 0; y < k_size; ++y) {
        raw.push_back(0);
        const auto row =
            rgba.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
    }
    uLongf compressed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> compressed(compressed_size);
    if (compress2(compressed.data(), &compressed_size, raw.data(), static_cast<uLong>(raw.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        return false;
    }
    compressed.resize(compressed_size);

    png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put_be32(header, k_size);
    put_be32(header, k_size);
    header.insert(header.end(), {8, 6, 0, 0, 0}); // depth 8, RGBA, deflate, filter 0, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", compressed);
    put_chunk(png, "IEND", {});
    return true;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Written beside the target and renamed, so an interrupted build leaves no half file that
    // looks up to date.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: brindlow_icon_generator OUT.rgba OUT.png OUT_PICTURE.rgba\n";
        return 2;
    }
    const std::vector<std::uint8_t> rgba = draw();
    const sarvo::OwnedImage picture = sarvo::window_system_icon(rgba.data(), k_size, k_size);
    std::vector<std::uint8_t> png;
    if (!encode_png(rgba, png)) {
        std::cerr << "brindlow_icon_generator: PNG compression failed\n";
        return 1;
    }
    if (!write_file(argv[1], rgba) || !write_file(argv[2], png) ||
        !write_file(argv[3], picture.rgba)) {
        std::cerr << "brindlow_icon_generator: cannot write the output files\n";
        return 1;
    }
    return 0;
}
