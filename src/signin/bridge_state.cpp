// The bridge state value: "bridge-" and the decimal digits of a 128-bit number drawn from the
// kernel's random source, so that no page can guess a live value from the clock.

#include "bridge_server.hpp"
#include "brindlow/signin/auth_bridge.hpp"
#include "sarvo/base/failure.hpp"
#include "sarvo/base/random.hpp"

#include <array>
#include <cstdint>

namespace brindlow {

namespace {

// The decimal digits of `value`. The 128-bit value is split into base-10^19 parts first, so that
// the digits come from 64-bit divisions rather than a 128-bit division each.
std::string decimal(unsigned __int128 value) {
    constexpr std::uint64_t k_part = 10'000'000'000'000'000'000ULL; // 10^19
    std::array<std::uint64_t, 3> parts{};                           // least significant first
    std::size_t used = 0;
    do {
        parts[used++] = static_cast<std::uint64_t>(value % k_part);
        value /= k_part;
    } while (value != 0);
    std::array<char, 60> digits{};
    std::size_t at = digits.size();
    for (std::size_t i = 0; i < used; ++i) {
        std::uint64_t part = parts[i];
        // Every part but the most significant one has all its 19 digits, leading zeros included.
        const bool most_significant = i + 1 == used;
        for (int count = 0; count < 19 && (!most_significant || part != 0 || count == 0); ++count) {
            digits[--at] = static_cast<char>('0' + static_cast<int>(part % 10));
            part /= 10;
        }
    }
    return std::string(digits.data() + at, digits.size() - at);
}

} // namespace

std::string new_bridge_state() {
    std::array<unsigned char, 16> bytes{};
    // A state value from anything weaker could be guessed by a web page; stop instead.
    if (sarvo::Status filled = sarvo::fill_random(bytes); !filled) {
        sarvo::fatal("cannot read the system's random source: " + filled.error());
    }
    unsigned __int128 value = 0;
    for (const unsigned char byte : bytes) {
        value = (value << 8) | byte;
    }
    return "bridge-" + decimal(value);
}

bool bridge_state_matches(std::string_view provided, std::string_view current) {
    // Every byte of the current value is looked at whatever the provided one holds, so the time
    // taken says nothing about where the two first differ.
    unsigned char difference = provided.size() == current.size() ? 0 : 1;
    for (std::size_t i = 0; i < current.size(); ++i) {
        const unsigned char given =
            i < provided.size() ? static_cast<unsigned char>(provided[i]) : 0;
        difference |= static_cast<unsigned char>(given ^ static_cast<unsigned char>(current[i]));
    }
    return difference == 0;
}

} // namespace brindlow
