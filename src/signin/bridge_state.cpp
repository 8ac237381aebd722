// The bridge state value: "bridge-" and the decimal digits of a 128-bit number drawn from the
// kernel's random source, so that no page can guess a live value from the clock.

#include "bridge_server.hpp"
#include "brindlow/signin/auth_bridge.hpp"
#include "sarvo/base/failure.hpp"
#include "sarvo/base/random.hpp"

#include <array>

namespace brindlow {

namespace {

std::string decimal(unsigned __int128 value) {
    std::array<char, 40> digits{};
    std::size_t at = digits.size();
    do {
        digits[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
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
