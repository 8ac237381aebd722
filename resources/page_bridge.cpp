#include "resources/page_bridge.hpp"

#include <cstdint>

extern "C" {
extern const char brindlow_page_bridge_js[];
extern const std::uint64_t brindlow_page_bridge_js_size;
}

namespace brindlow {

std::string_view page_bridge_script() {
    return {brindlow_page_bridge_js, static_cast<std::size_t>(brindlow_page_bridge_js_size)};
}

} // namespace brindlow
