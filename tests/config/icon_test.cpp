/*
 * Checks the default window icon: its size, its background colour at the corners, non-background
 * pixels kept to an inclusive glyph box, and a stem width measured on one row. It also checks that
 * the embedded window-system picture equals `sarvo::window_system_icon` applied to the icon, and
 * that the committed `icons/icon.png` decodes to the same pixels. `pixel` and `in_glyph_box` are
 * the helpers the tests share; pixel rows are `width * 4` bytes with no padding. The PNG test
 * walks the chunks, checks each CRC, joins the IDAT data, inflates it with zlib and compares it
 * row by row.
 */
#include "config/icon.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

constexpr std::array<std::uint8_t, 4> k_background = {6, 14, 35, 255};
constexpr std::uint32_t k_first_column = 404;
constexpr std::uint32_t k_last_column = 621;
constexpr std::uint32_t k_first_row = 381;
constexpr std::uint32_t k_last_row = 644;

std::array<std::uint8_t, 4> pixel(const sarvo::Image& image, std::uint32_t x, std::uint32_t y) {
    // Byte offset is `(y * width + x) * 4`. For example, x = 1 and y = 2 in a 1024-wide image give
    // (2048 + 1) * 4 = 8196. Widening `y` to `size_t` first keeps the product in `size_t`.
    const std::uint8_t* p = image.rgba + (std::size_t{y} * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool in_glyph_box(std::uint32_t x, std::uint32_t y) {
    // Both bounds are inclusive, so the box is 621 - 404 + 1 = 218 columns by 644 - 381 + 1 = 264
    // rows.
    return x >= k_first_column && x <= k_last_column && y >= k_first_row && y <= k_last_row;
}

TEST(DefaultWindowIcon, SizeAndCorners) {
    const sarvo::Image icon = brindlow::default_window_icon();
    ASSERT_NE(icon.rgba, nullptr);
    EXPECT_EQ(icon.width, 1024u);
    EXPECT_EQ(icon.height, 1024u);
    // 1024 * 1024 pixels * 4 bytes = 4,194,304.
    EXPECT_EQ(icon.size, 4'194'304u);
    EXPECT_EQ(pixel(icon, 0, 0), k_background);
    EXPECT_EQ(pixel(icon, 1023, 0), k_background);
    EXPECT_EQ(pixel(icon, 0, 1023), k_background);
    EXPECT_EQ(pixel(icon, 1023, 1023), k_background);
    // The same constant data every time: referred to, never copied.
    EXPECT_EQ(brindlow::default_window_icon().rgba, icon.rgba);
}

// The picture embedded for the window system is exactly what the shell would make of the icon.
TEST(DefaultWindowIcon, EmbeddedPictureIsTheShellsScalingOfTheIcon) {
    const sarvo::Image icon = brindlow::default_window_icon();
    const sarvo::Image picture = brindlow::default_window_icon_picture();
    // Scaling the 1024-square icon at test time makes the embedded picture comparable byte for
    // byte with what the shell would produce.
    const sarvo::OwnedImage made = sarvo::window_system_icon(icon.rgba, icon.width, icon.height);
    ASSERT_EQ(picture.width, made.width);
    ASSERT_EQ(picture.height, made.height);
    ASSERT_EQ(picture.size, made.rgba.size());
    EXPECT_TRUE(std::equal(made.rgba.begin(), made.rgba.end(), picture.rgba));
    EXPECT_EQ(pixel(picture, 0, 0), k_background);
    EXPECT_EQ(brindlow::default_window_icon_picture().rgba, picture.rgba);
}

TEST(DefaultWindowIcon, GlyphLiesExactlyInItsBox) {
    const sarvo::Image icon = brindlow::default_window_icon();
    // Minimums start at the far edge and maximums at 0, so the first glyph pixel sets all four.
    std::uint32_t min_x = icon.width, max_x = 0, min_y = icon.height, max_y = 0;
    std::size_t white = 0;
    std::size_t blended = 0;
    for (std::uint32_t y = 0; y < icon.height; ++y) {
        for (std::uint32_t x = 0; x < icon.width; ++x) {
            const auto p = pixel(icon, x, y);
            // Every pixel, background or glyph, must be fully opaque.
            ASSERT_EQ(p[3], 255) << x << "," << y;
            if (p == k_background) {
                continue;
            }
            ASSERT_TRUE(in_glyph_box(x, y)) << "glyph pixel outside the box at " << x << "," << y;
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
                ++white;
            } else {
                // An anti-aliased edge: between the background and white in every channel.
                EXPECT_TRUE(p[0] >= 6 && p[1] >= 14 && p[2] >= 35) << x << "," << y;
                ++blended;
            }
        }
    }
    // Some differing pixel on each edge of the box.
    EXPECT_EQ(min_x, k_first_column);
    EXPECT_EQ(max_x, k_last_column);
    EXPECT_EQ(min_y, k_first_row);
    EXPECT_EQ(max_y, k_last_row);
    EXPECT_GT(white, 0u);
    EXPECT_GT(blended, 0u);
}

TEST(DefaultWindowIcon, StemIsAboutThirtyPixelsWide) {
    const sarvo::Image icon = brindlow::default_window_icon();
    // Across the stem, above the bowl: a run of glyph pixels starting at the box's left edge.
    const std::uint32_t row = 420;
    std::uint32_t width = 0;
    // Counts consecutive non-background pixels from the box's left edge and stops at the first
    // background pixel. A row with no background inside the box would count all 218 and fail the
    // upper bound.
    for (std::uint32_t x = k_first_column; x <= k_last_column; ++x) {
        if (pixel(icon, x, row) == k_background) {
            break;
        }
        ++width;
    }
    EXPECT_GE(width, 26u);
    EXPECT_LE(width, 34u);
}

// The committed packaging icon is the same picture.
TEST(DefaultWindowIcon, PackagingPngHoldsThePicture) {
    std::ifstream file(std::string(BRINDLOW_SOURCE_DIR) + "/icons/icon.png", std::ios::binary);
    ASSERT_TRUE(file.good());
    const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
    const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(png.size(), 8u);
    ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));

    // PNG stores chunk lengths, CRCs and IHDR sizes as big-endian 32-bit values.
    const auto be32 = [&png](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
               (std::uint32_t{png[at + 2]} << 8) | std::uint32_t{png[at + 3]};
    };
    std::vector<std::uint8_t> idat;
    bool saw_header = false;
    bool saw_end = false;
    // Each chunk takes 4 length + 4 type + data + 4 CRC = 12 + length bytes. The loop ends after
    // IEND or when fewer than 12 bytes remain.
    for (std::size_t at = 8; at + 12 <= png.size() && !saw_end;) {
        const std::uint32_t length = be32(at);
        ASSERT_LE(at + 12 + length, png.size());
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        const std::uint8_t* data = png.data() + at + 8;
        // The CRC covers the type and data bytes but not the length field.
        const uLong crc = crc32(0L, png.data() + at + 4, 4 + length);
        EXPECT_EQ(crc, be32(at + 8 + length)) << type;
        if (type == "IHDR") {
            ASSERT_EQ(length, 13u);
            // IHDR data starts at `at + 8`: width at its offset 0 and height at offset 4, then bit
            // depth at 8, colour type at 9 and interlace at 12.
            EXPECT_EQ(be32(at + 8), 1024u);
            EXPECT_EQ(be32(at + 12), 1024u);
            EXPECT_EQ(data[8], 8);  // bit depth
            EXPECT_EQ(data[9], 6);  // RGBA
            EXPECT_EQ(data[12], 0); // no interlace
            saw_header = true;
        } else if (type == "IDAT") {
            idat.insert(idat.end(), data, data + length);
        } else if (type == "IEND") {
            saw_end = true;
        }
        at += 12 + length;
    }
    ASSERT_TRUE(saw_header);
    ASSERT_TRUE(saw_end);

    const sarvo::Image icon = brindlow::default_window_icon();
    const std::size_t stride = std::size_t{icon.width} * 4;
    // Each inflated scanline is one filter-type byte followed by `stride` bytes: (4096 + 1) * 1024
    // = 4,195,328 bytes.
    std::vector<std::uint8_t> raw((stride + 1) * icon.height);
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
    // An output size equal to the buffer size shows the stream inflated to exactly this many
    // bytes.
    ASSERT_EQ(raw_size, raw.size());
    for (std::uint32_t y = 0; y < icon.height; ++y) {
        const std::uint8_t* row = raw.data() + y * (stride + 1);
        ASSERT_EQ(row[0], 0) << "row " << y << " uses a filter"; // the writer uses none
        // With filter type 0 the bytes are stored as is, so they can be compared directly with the
        // icon's row.
        ASSERT_TRUE(std::equal(row + 1, row + 1 + stride, icon.rgba + y * stride)) << "row " << y;
    }
}

} // namespace
