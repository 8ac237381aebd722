/*
 * Fills the compiled page bridge script's two placeholders, one with the caller's URL-scheme word
 * and the other with the fixed platform text, returning a new string per call.
 */
#include "resources/page_bridge.hpp"

#include "sarvo/base/script_template.hpp"

namespace brindlow {

namespace {

constexpr std::string_view k_protocol_placeholder = "__BRINDLOW_PROTOCOL__";
constexpr std::string_view k_platform_placeholder = "__BRINDLOW_PLATFORM__";
constexpr std::string_view k_platform = "macos";

} // namespace

std::string filled_page_bridge_script(std::string_view protocol) {
    return sarvo::fill_script_template(
        page_bridge_script(),
        {{k_protocol_placeholder, protocol}, {k_platform_placeholder, k_platform}});
}

} // namespace brindlow
