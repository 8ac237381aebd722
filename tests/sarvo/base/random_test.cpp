// The operating system's random source.

#include "sarvo/base/random.hpp"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace sarvo {
namespace {

TEST(FillRandom, FillsEveryByteOfALargeBuffer) {
    // Larger than one read of the kernel's source gives at once, so the loop must go on.
    std::vector<unsigned char> bytes(1 << 20, 0);
    ASSERT_TRUE(fill_random(bytes).has_value());
    // Each 4 KiB stretch of zeros has a chance of 2^-32768; any zero stretch means a gap.
    constexpr std::size_t k_stretch = 4096;
    for (std::size_t at = 0; at < bytes.size(); at += k_stretch) {
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        ASSERT_FALSE(std::all_of(begin, begin + k_stretch, [](unsigned char b) { return b == 0; }))
            << "bytes from " << at << " were left unfilled";
    }
    std::array<unsigned char, 16> first{};
    std::array<unsigned char, 16> second{};
    ASSERT_TRUE(fill_random(first).has_value());
    ASSERT_TRUE(fill_random(second).has_value());
    EXPECT_NE(first, second) << "two 128-bit draws agree";
    EXPECT_TRUE(fill_random({}).has_value()) << "an empty buffer needs no read";
}

} // namespace
} // namespace sarvo
