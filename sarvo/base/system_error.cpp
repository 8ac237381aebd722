/*
 * Turns an errno value into its message from the generic error category.
 */
#include "sarvo/base/system_error.hpp"

#include <system_error>

namespace sarvo {

std::string system_error_text(int error) {
    return std::generic_category().message(error);
}

} // namespace sarvo
