#pragma once

// Named events of the shell: listeners subscribe by name and receive the payload as JSON text.

#include <cstdint>
#include <string>

namespace sarvo {

// One delivered event. `payload` is the JSON text the emitter gave, unchanged; listeners parse it
// themselves (and must cope with text that is not what they expect).
struct Event {
    std::string name;
    std::string payload;
};

// Identifies one subscription made with `AppHandle::listen`; never 0 for a live subscription.
using EventId = std::uint64_t;

} // namespace sarvo
