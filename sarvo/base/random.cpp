/*
 * Fills a whole buffer from the kernel's random source, retrying after interrupts and returning
 * the error text for any other failure.
 */
#include "sarvo/base/random.hpp"

#include "sarvo/base/system_error.hpp"

#include <cerrno>
#include <sys/random.h>

namespace sarvo {

Status fill_random(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(system_error_text(errno));
        }
        // A single getrandom call may return fewer bytes than asked for.
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

} // namespace sarvo
