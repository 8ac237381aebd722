#pragma once

// The page bridge script as compiled into the program.

#include <string>
#include <string_view>

namespace brindlow {

// The script as it is in the source tree, placeholders unfilled.
std::string_view page_bridge_script();

// A fresh copy of the script with the URL-scheme word `protocol` and the platform filled in.
std::string filled_page_bridge_script(std::string_view protocol);

} // namespace brindlow
