#pragma once

// The first instance's side of the hand-off: the reading of later launches' messages.

#include "sarvo/plugins/single_instance.hpp"

#include <chrono>
#include <cstddef>
#include <functional>

namespace sarvo::plugins::detail {

struct ListenerBounds {
    std::size_t max_message_bytes;  // per connection
    std::chrono::milliseconds time; // per connection, from its accept
    std::size_t max_pending;        // connections read at once
};

// Serves later launches on the non-blocking `listener` until `wake_fd` becomes readable (or the
// listener stops yielding connections). Reads the messages of up to `max_pending` connections of
// this user at once, each within its own bounds; a whole message is answered with
// `k_second_launch_taken` and then passed to `take`, on this thread, in the order messages
// completed. Every connection of this user that is dropped unanswered is told on standard error.
// Never spins: at the descriptor limit it waits and tries again.
void serve_later_launches(int listener, int wake_fd, const ListenerBounds& bounds,
                          const std::function<void(SecondLaunch)>& take);

} // namespace sarvo::plugins::detail
