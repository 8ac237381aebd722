// The shell side of the GTK benchmarks: the real core on the real GTK backend, one window on
// the benchmark page (pages/bench.html, given as a URL). The page's trivial command "ping"
// answers its arguments; "result" prints the page's figure as one JSON line and ends the
// program; "done" (start-up mode) ends it at once.

#include "sarvo/core/sarvo.hpp"

#include <iostream>
#include <memory>

namespace {

// The benchmark page is a local file; every call is let through.
class AllowAll final : public sarvo::AccessCheck {
public:
    sarvo::Status check(const sarvo::CallSite&) const override { return {}; }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: gtk_shell_bench URL\n";
        return 2;
    }
    auto url = sarvo::url::parse(argv[1]);
    if (!url) {
        std::cerr << "gtk_shell_bench: " << url.error() << "\n";
        return 2;
    }
    sarvo::Context context;
    context.config.product_name = "Bench";
    context.authority = std::make_unique<AllowAll>();

    sarvo::Builder builder;
    builder.invoke_handler([](sarvo::Invoke& call) {
        const std::string& command = call.command();
        if (command == "ping") {
            call.resolve(std::get<sarvo::Json>(call.payload()));
        } else if (command == "result") {
            std::cout << sarvo::write_compact(std::get<sarvo::Json>(call.payload())) << std::endl;
            call.resolve(true);
            call.app().exit(0);
        } else if (command == "done") {
            call.resolve(true);
            call.app().exit(0);
        } else {
            return false;
        }
        return true;
    });
    builder.setup([url = *url](sarvo::App& app) -> sarvo::Status {
        auto window = sarvo::WindowBuilder(app.handle(), "main", url)
                          .title("Bench")
                          .inner_size(800, 600)
                          .build();
        if (!window) {
            return sarvo::fail(window.error());
        }
        return {};
    });
    builder.run(std::move(context));
}
