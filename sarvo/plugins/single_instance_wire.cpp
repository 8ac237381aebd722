// The bytes of a hand-off between launches: the socket's name, the message a later launch sends.

#include "sarvo/plugins/single_instance.hpp"

namespace sarvo::plugins {

// Turns "org.ex-app" into "org_ex_app_si.sock": each '.' and '-' becomes '_', then the suffix is
// appended.
std::string single_instance_socket_name(std::string_view identifier) {
    std::string name(identifier);
    for (char& c : name) {
        if (c == '.' || c == '-') {
            c = '_';
        }
    }
    return name + "_si.sock";
}

// The message layout is the working directory, two NUL bytes, then the arguments joined by single
// NULs; "/a" with {"x","y"} gives "/a\0\0x\0y".
std::string encode_second_launch(std::string_view cwd, const std::vector<std::string>& args) {
    std::string bytes(cwd);
    bytes.append(2, '\0');
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0) {
            bytes.push_back('\0');
        }
        bytes += args[i];
    }
    return bytes;
}

std::optional<SecondLaunch> decode_second_launch(std::string_view bytes) {
    // The first NUL pair ends the working directory.
    std::size_t separator = bytes.find(std::string_view("\0\0", 2));
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    SecondLaunch launch;
    launch.cwd = std::string(bytes.substr(0, separator));
    std::string_view rest = bytes.substr(separator + 2);
    // Nothing after the separator yields no arguments, as an empty list encodes.
    if (rest.empty()) {
        return launch;
    }
    std::size_t start = 0;
    // "x\0y" splits at 1 into "x", then "y" runs to the end.
    for (;;) {
        std::size_t end = rest.find('\0', start);
        if (end == std::string_view::npos) {
            launch.args.emplace_back(rest.substr(start));
            break;
        }
        launch.args.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return launch;
}

} // namespace sarvo::plugins
