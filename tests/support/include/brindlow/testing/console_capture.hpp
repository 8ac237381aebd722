#pragma once

// Sends this process's standard output and standard error to files while it lives (both
// descriptors, so whatever writes them is caught), and gives back what arrived.

#include "brindlow/testing/files.hpp"
#include "brindlow/testing/process.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

namespace brindlow::testing {

class ConsoleCapture {
public:
    // The files are kept in a temporary folder of the capture's own.
    ConsoleCapture() : m_own_folder(std::in_place) { start(m_own_folder->path()); }
    // The files are "stdout.txt" and "stderr.txt" in `folder`, which outlives the capture.
    explicit ConsoleCapture(const std::filesystem::path& folder) { start(folder); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    ~ConsoleCapture() {
        restore();
        // GoogleTest reports failures on standard output as they happen: show them, with the
        // console lines around them, when the test failed.
        if (::testing::Test::HasFailure()) {
            std::cout << out() << err() << std::flush;
        }
    }

    std::string out() const {
        flush();
        return sarvo::testing::read_file(m_out_path);
    }
    std::string err() const {
        flush();
        return sarvo::testing::read_file(m_err_path);
    }

    // Gives standard output and standard error back before the capture goes; what was
    // captured stays readable.
    void restore() {
        if (m_saved_out < 0) {
            return;
        }
        flush();
        dup2(m_saved_out, STDOUT_FILENO);
        dup2(m_saved_err, STDERR_FILENO);
        close(m_saved_out);
        close(m_saved_err);
        m_saved_out = m_saved_err = -1;
    }

private:
    static void flush() {
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
    }

    void start(const std::filesystem::path& folder) {
        m_out_path = folder / "stdout.txt";
        m_err_path = folder / "stderr.txt";
        flush();
        m_saved_out = dup(STDOUT_FILENO);
        m_saved_err = dup(STDERR_FILENO);
        redirect(m_out_path, STDOUT_FILENO);
        redirect(m_err_path, STDERR_FILENO);
    }

    static void redirect(const std::filesystem::path& path, int target) {
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0) {
            std::fprintf(stderr, "ConsoleCapture: cannot open %s\n", path.c_str());
            std::abort();
        }
        dup2(file, target);
        close(file);
    }

    std::optional<sarvo::testing::TempDir> m_own_folder;
    std::filesystem::path m_out_path;
    std::filesystem::path m_err_path;
    int m_saved_out = -1;
    int m_saved_err = -1;
};

} // namespace brindlow::testing
