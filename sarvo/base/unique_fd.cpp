/*
 * Closes any descriptor it holds before taking ownership of a new one.
 */
#include "sarvo/base/unique_fd.hpp"

#include <unistd.h>

namespace sarvo {

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

} // namespace sarvo
