// The process entry of brindlow-desktop.

#include "brindlow/app/startup.hpp"

#include <csignal>

int main() {
    // A write to a connection whose peer has gone then fails with an error the writer handles,
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    brindlow_desktop_sarvo_lib::run();
}
