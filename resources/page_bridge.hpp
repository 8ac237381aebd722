#pragma once

// The page bridge script as compiled into the program, placeholders unfilled.

#include <string_view>

namespace brindlow {

std::string_view page_bridge_script();

} // namespace brindlow
