#pragma once

// Reading files in tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace sarvo::testing {

// The whole content of the file at `path`, byte for byte; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace sarvo::testing
