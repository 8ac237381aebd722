/*
 * Rebuilds this process's argument list by splitting the kernel's NUL-separated command line.
 */
#include "process_arguments.hpp"

#include <fstream>
#include <iterator>

namespace sarvo::plugins::detail {

std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // "a\0b\0" gives {"a","b"}: the final NUL ends the loop without an empty entry. "a\0\0b" keeps
    // the empty middle argument. An unreadable file gives an empty list.
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        args.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

} // namespace sarvo::plugins::detail
