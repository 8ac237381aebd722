/*
 * Builds the refusal text for a command the access list turns away, "Command <name> not allowed by
 * ACL", reserving its exact length first.
 */
#include "sarvo/acl/access.hpp"

namespace sarvo {

std::string access_refusal_text(std::string_view command) {
    constexpr std::string_view prefix = "Command ";
    constexpr std::string_view suffix = " not allowed by ACL";
    std::string text;
    text.reserve(prefix.size() + command.size() + suffix.size());
    text.append(prefix).append(command).append(suffix);
    return text;
}

} // namespace sarvo
