// Scenario tests of the shell core on the headless backend: registrations, managed state, the
// setup hook, the window registry, requests from other threads, events and the exit rules.

#include "brindlow/testing/test_context.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace sarvo {
namespace {

using headless::Driver;
using headless::LoopThread;
using headless::Refusal;
using testing::parse_url;
using testing::test_context;

// Managed state registered by type; the atomic lets other threads read it.
struct Counter {
    std::atomic<int> value{0};
};

// A plugin that records when the shell calls it, into a shared log.
class RecordingPlugin final : public Plugin {
public:
    // An empty script gives no page script, and a non-empty init_error makes initialize fail with
    // that text.
    RecordingPlugin(std::string name, std::shared_ptr<std::vector<std::string>> log,
                    std::string script = {}, std::string init_error = {})
        : m_name(std::move(name)), m_log(std::move(log)), m_script(std::move(script)),
          m_init_error(std::move(init_error)) {}

    std::string name() const override { return m_name; }
    // The call is logged before the error check, so a failing plugin still appears in the log.
    Status initialize(AppHandle, const Context&) override {
        m_log->push_back(m_name + ".initialize");
        if (!m_init_error.empty()) {
            return fail(m_init_error);
        }
        return {};
    }
    std::vector<std::string> page_scripts() const override {
        if (m_script.empty()) {
            return {};
        }
        return {m_script};
    }
    // The log records whether on_ready ran on the main thread.
    void on_ready(AppHandle app) override {
        m_log->push_back(m_name + ".on_ready main=" + (app.is_main_thread() ? "1" : "0"));
    }
    void on_exit() override { m_log->push_back(m_name + ".on_exit"); }

private:
    std::string m_name;
    std::shared_ptr<std::vector<std::string>> m_log;
    std::string m_script;
    std::string m_init_error; // empty: initialize succeeds
};

// Builds a window with the given label at a fixed page; the builder's error passes through
// unchanged.
Result<Window> open_window(const AppHandle& app, std::string label) {
    return WindowBuilder(app, std::move(label), parse_url("https://app.example/page")).build();
}

// The expected log traces the whole life: each plugin initialises during build in registration
// order, on_ready runs for each on the main thread when the loop starts, setup comes after them,
// and on_exit runs in reverse order once the last window closes.
TEST(AppScenario, RegistrationsRunInOrderAndSetupSeesStateBeforeAnyWindow) {
    auto log = std::make_shared<std::vector<std::string>>();
    auto counter = std::make_shared<Counter>();
    counter->value = 41;
    Builder builder;
    builder.on_menu_event([](const AppHandle&, const MenuEvent&) {})
        .plugin(std::make_unique<RecordingPlugin>("first", log, "first-script"))
        .plugin(std::make_unique<RecordingPlugin>("second", log, "second-script"))
        .manage(counter)
        .invoke_handler([](Invoke&) { return false; })
        .setup([log](App& app) -> Status {
            AppHandle handle = app.handle();
            // windows=0 shows setup runs before any window exists; the window it builds is the
            // first one.
            log->push_back("setup main=" + std::string(handle.is_main_thread() ? "1" : "0") +
                           " windows=" + std::to_string(handle.windows().size()) +
                           " state=" + std::to_string(handle.state<Counter>().value.load()));
            auto window = WindowBuilder(handle, "main", parse_url("https://app.example/"))
                              .initialization_script("own-script")
                              .build();
            if (!window) {
                return fail(window.error());
            }
            return {};
        });
    Context context = test_context();
    context.page_api_scripts = {"shell-script"};
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app) << app.error();
    // Plugins initialise during build itself, before any loop runs.
    EXPECT_EQ(*log, (std::vector<std::string>{"first.initialize", "second.initialize"}));

    Driver driver(*app);
    {
        LoopThread loop(*app);
        ASSERT_TRUE(driver.sync());
        auto main = driver.window("main");
        ASSERT_TRUE(main);
        // The shell's scripts, then the plugins' in registration order, then the window's own.
        EXPECT_EQ(main->init_scripts, (std::vector<std::string>{"shell-script", "first-script",
                                                                "second-script", "own-script"}));
        // Closing the only window ends the loop, and join gives the exit code 0.
        ASSERT_TRUE(driver.close_window("main"));
        EXPECT_EQ(loop.join(), 0);
    }
    EXPECT_EQ(*log, (std::vector<std::string>{"first.initialize", "second.initialize",
                                              "first.on_ready main=1", "second.on_ready main=1",
                                              "setup main=1 windows=0 state=41", "second.on_exit",
                                              "first.on_exit"}));
}

// Both values are found by their type from a worker thread; try_state gives null for a type never
// managed.
TEST(AppScenario, ManagedStateIsFoundByTypeFromAnyThread) {
    auto counter = std::make_shared<Counter>();
    auto text = std::make_shared<std::string>("shared");
    auto app = Builder().manage(counter).manage(text).build(test_context());
    ASSERT_TRUE(app) << app.error();
    AppHandle handle = app->handle();
    std::string seen;
    Counter* seen_counter = nullptr;
    // missing starts as a non-null pointer that is never dereferenced, so a null result proves
    // try_state wrote it.
    double* missing = reinterpret_cast<double*>(1);
    std::thread worker([&] {
        seen = handle.state<std::string>();
        seen_counter = handle.try_state<Counter>();
        missing = handle.try_state<double>();
    });
    worker.join();
    EXPECT_EQ(seen, "shared");
    EXPECT_EQ(seen_counter, counter.get());
    EXPECT_EQ(missing, nullptr);
}

// Each case starts a fresh builder; only the start of the error is fixed, since the type name
// follows the prefix.
TEST(AppScenario, InvalidRegistrationsFailTheBuildWithAClearText) {
    struct Case {
        const char* name;
        std::function<void(Builder&)> register_;
        std::string expected_start;
    };
    auto log = std::make_shared<std::vector<std::string>>();
    std::vector<Case> cases = {
        {"state twice",
         [](Builder& b) {
             b.manage(std::make_shared<Counter>()).manage(std::make_shared<Counter>());
         },
         "state of type "},
        {"null state", [](Builder& b) { b.manage(std::shared_ptr<Counter>()); },
         "managed state of type "},
        {"null plugin", [](Builder& b) { b.plugin(nullptr); }, "a null plugin was registered"},
        {"plugin twice",
         [log](Builder& b) {
             b.plugin(std::make_unique<RecordingPlugin>("same", log));
             b.plugin(std::make_unique<RecordingPlugin>("same", log));
         },
         "the plugin `same` is registered twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder builder;
        c.register_(builder);
        auto app = builder.build(test_context());
        ASSERT_FALSE(app);
        // rfind at position 0 finds the prefix only at the start, so the check is "the error
        // starts with".
        EXPECT_EQ(app.error().rfind(c.expected_start, 0), 0U) << app.error();
    }
    // An invalid registration stops the build before any plugin's initialize.
    EXPECT_TRUE(log->empty()) << "no plugin initialises when a registration is invalid";

    Context no_authority = test_context();
    // A context without an authority is refused with this exact text even with no registrations.
    no_authority.authority.reset();
    auto app = Builder().build(std::move(no_authority));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "the application context has no access authority");
}

// "never" is not initialised once "bad" fails, and on_exit reaches only "good", the plugin that
// had started; "bad" gets none.
TEST(AppScenario, PluginInitFailureFailsTheBuildAndStopsTheStartedPlugins) {
    auto log = std::make_shared<std::vector<std::string>>();
    auto app = Builder()
                   .plugin(std::make_unique<RecordingPlugin>("good", log))
                   .plugin(std::make_unique<RecordingPlugin>("bad", log, "", "socket busy"))
                   .plugin(std::make_unique<RecordingPlugin>("never", log))
                   .build(test_context());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "failed to initialize plugin `bad`: socket busy");
    EXPECT_EQ(*log,
              (std::vector<std::string>{"good.initialize", "bad.initialize", "good.on_exit"}));
}

TEST(AppScenario, FailedSetupEndsTheLoopWithStatusOneBeforeAnyWindow) {
    auto ran_task = std::make_shared<std::atomic<bool>>(false);
    auto app = Builder()
                   .setup([ran_task](App& running) -> Status {
                       // Queued work must not run once setup has failed.
                       (void)running.handle().run_on_main_thread([ran_task] { *ran_task = true; });
                       return fail("menu could not be built");
                   })
                   .build(test_context());
    ASSERT_TRUE(app) << app.error();
    Driver driver(*app);
    ::testing::internal::CaptureStderr();
    // stderr is captured only around run_return, so the printed text is the setup failure alone.
    int code = app->run_return();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "Failed to setup app: error encountered during setup hook: menu could not be "
                   "built\n");
    // setup_error keeps the hook's own text, without the prefixes written to stderr.
    ASSERT_TRUE(app->setup_error());
    EXPECT_EQ(*app->setup_error(), "menu could not be built");
    EXPECT_FALSE(*ran_task);
    EXPECT_TRUE(driver.windows().empty());
    // After a failed setup the loop refuses new tasks as well.
    EXPECT_EQ(app->handle().run_on_main_thread([] {}).error(),
              "the event loop no longer takes tasks");
}

// The hook runs once when the loop starts and is not run again on exit.
TEST(AppScenario, SetupHookRunsOnce) {
    auto calls = std::make_shared<int>(0);
    auto app = Builder()
                   .setup([calls](App&) -> Status {
                       ++*calls;
                       return {};
                   })
                   .build(test_context());
    ASSERT_TRUE(app);
    LoopThread loop(*app);
    Driver driver(*app);
    ASSERT_TRUE(driver.sync());
    EXPECT_EQ(*calls, 1);
    // exit from this non-main thread ends the loop, and join returns the code it was given.
    app->handle().exit(7);
    EXPECT_EQ(loop.join(), 7);
    EXPECT_EQ(*calls, 1);
}

TEST(AppScenario, OneWindowPerLabel) {
    auto app = Builder().build(test_context());
    ASSERT_TRUE(app);
    AppHandle handle = app->handle();
    // On the main thread before the loop runs, no window can be built.
    auto early = open_window(handle, "main");
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "windows can be built only once the event loop runs");

    Driver driver(*app);
    // Once the loop runs on its own thread, this test thread is not the main thread, and builds go
    // through.
    LoopThread loop(*app);
    auto first = open_window(handle, "main");
    ASSERT_TRUE(first) << first.error();
    auto second = open_window(handle, "main");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "a window with the label `main` already exists");
    auto timer = open_window(handle, "timer");
    ASSERT_TRUE(timer);
    auto empty = open_window(handle, "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "a window label must not be empty");
    EXPECT_EQ(driver.windows().size(), 2U);

    // Found by label from this (non-main) thread; the handle is the same window.
    auto found = handle.get_window("main");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, *first);
    // Labels are compared exactly: "Main" finds nothing.
    EXPECT_FALSE(handle.get_window("Main"));

    // A closed window leaves the registry; its label can be built again.
    ASSERT_TRUE(driver.close_window("main"));
    EXPECT_FALSE(handle.get_window("main"));
    EXPECT_FALSE(first->is_open());
    EXPECT_EQ(first->navigate(parse_url("https://app.example/x")).error(),
              "the window `main` is closed");
    auto again = open_window(handle, "main");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(driver.windows().size(), 3U);
}

// Eight threads race to build the label "main"; exactly one succeeds and the seven others are
// refused.
TEST(AppScenario, ConcurrentBuildsOfOneLabelOpenOneWindow) {
    auto app = Builder().build(test_context());
    ASSERT_TRUE(app);
    Driver driver(*app);
    LoopThread loop(*app);
    AppHandle handle = app->handle();
    std::atomic<int> built{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int i = 0; i < 8; ++i) {
        // Each thread counts its result into built or refused.
        threads.emplace_back([&] {
            auto window = open_window(handle, "main");
            (window ? built : refused)++;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(built.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    EXPECT_EQ(driver.windows().size(), 1U);
}

// From a non-main thread each request is answered as soon as it is delivered, even when the
// backend then refuses it; on the main thread the backend's own answer is returned.
TEST(AppScenario, RequestsFromAnotherThreadAnswerDeliveryAndRunOnTheMainThread) {
    auto app = Builder().build(test_context());
    ASSERT_TRUE(app);
    Driver driver(*app);
    LoopThread loop(*app);
    auto window = open_window(app->handle(), "main");
    ASSERT_TRUE(window) << window.error();

    EXPECT_TRUE(window->navigate(parse_url("https://app.example/next")));
    EXPECT_TRUE(window->eval("1 + 1"));
    EXPECT_TRUE(window->show());
    EXPECT_TRUE(window->unminimize());
    EXPECT_TRUE(window->set_focus());
    EXPECT_TRUE(window->set_inner_size(LogicalSize{300, 400}));
    ASSERT_TRUE(driver.sync());
    // Refused by the backend: from another thread the request was still delivered.
    driver.refuse(Refusal::navigate, "navigation refused");
    EXPECT_TRUE(window->navigate(parse_url("https://app.example/refused")));
    ASSERT_TRUE(driver.sync());

    auto record = driver.window("main");
    ASSERT_TRUE(record);
    // Only the first navigation is recorded; the refused one left no record.
    ASSERT_EQ(record->navigations.size(), 1U);
    EXPECT_EQ(record->navigations[0].href(), "https://app.example/next");
    EXPECT_EQ(record->evals, (std::vector<std::string>{"1 + 1"}));
    EXPECT_EQ(record->requests,
              (std::vector<std::string>{"show", "unminimize", "focus", "set_inner_size"}));
    // The requests arrive in the order sent, with the size kept as given.
    EXPECT_EQ(record->size_requests, (std::vector<LogicalSize>{{300, 400}}));

    // On the main thread the native answer comes back.
    Status on_main;
    ASSERT_TRUE(driver.run_on_loop(
        [&] { on_main = window->navigate(parse_url("https://app.example/refused")); }));
    ASSERT_FALSE(on_main);
    EXPECT_EQ(on_main.error(), "navigation refused");
}

// Closing one of two windows leaves the loop running; closing the last ends it with 0, and after
// that every call that would reach the loop is refused.
TEST(AppScenario, ClosingOneOfTwoWindowsEndsNothingClosingTheLastEndsWithZero) {
    auto app = Builder().build(test_context());
    ASSERT_TRUE(app);
    Driver driver(*app);
    LoopThread loop(*app);
    AppHandle handle = app->handle();
    ASSERT_TRUE(open_window(handle, "main"));
    ASSERT_TRUE(open_window(handle, "timer"));

    ASSERT_TRUE(driver.close_window("main"));
    // The loop still accepts tasks after the first close, and the other window is still
    // registered.
    EXPECT_TRUE(handle.run_on_main_thread([] {})) << "the loop still takes tasks";
    EXPECT_TRUE(driver.sync());
    EXPECT_TRUE(handle.get_window("timer"));

    // A close request from the application ends the last window the same way.
    auto timer = handle.get_window("timer");
    ASSERT_TRUE(timer);
    // close from the application ends the loop just as a user close of the last window does.
    ASSERT_TRUE(timer->close());
    EXPECT_EQ(loop.join(), 0);

    Status refused = handle.run_on_main_thread([] {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the event loop no longer takes tasks");
    auto late = open_window(handle, "main");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the event loop no longer takes tasks");
    // Nor does anything else that would reach the loop.
    EXPECT_EQ(handle.listen("ping", [](const Event&) {}), 0U);
    EXPECT_EQ(handle.emit("ping", "1").error(), "the event loop no longer takes tasks");
    // Building the menu itself needs no loop; only installing it is refused.
    auto menu = MenuBuilder().submenu(*SubmenuBuilder("File").text("open", "Open").build()).build();
    ASSERT_TRUE(menu);
    EXPECT_EQ(handle.set_menu(*menu).error(), "the event loop no longer takes tasks");
}

// A build the backend refuses does not take the label, so once allow lifts the refusal the same
// label builds.
TEST(AppScenario, WindowBuildRefusedByTheBackendKeepsTheLabelFree) {
    auto app = Builder().build(test_context());
    ASSERT_TRUE(app);
    Driver driver(*app);
    LoopThread loop(*app);
    driver.refuse(Refusal::window_build, "no display");
    auto refused = open_window(app->handle(), "main");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no display");
    driver.allow(Refusal::window_build);
    EXPECT_TRUE(open_window(app->handle(), "main"));
}

// A window system takes icons up to 256 x 256: a larger one reaches each window as a box
// average. Black opaque and white transparent pixels alternate, so a plain average of the
// colours would come out grey; weighted by alpha the picture stays black.
TEST(AppScenario, ALargeIconReachesTheWindowAsAnAlphaWeightedBoxAverage) {
    // 1024 x 600 RGBA pixels: black with alpha 255 where x + y is even, white with alpha 0 where
    // it is odd.
    std::vector<std::uint8_t> checker;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 1024; ++x) {
            const bool white = (x + y) % 2 == 1;
            checker.insert(checker.end(),
                           {std::uint8_t(white ? 255 : 0), std::uint8_t(white ? 255 : 0),
                            std::uint8_t(white ? 255 : 0), std::uint8_t(white ? 0 : 255)});
        }
    }
    auto context = test_context();
    // The default icon comes from the context, while the second window brings its own copy of the
    // same pixels, so both routes must be scaled.
    context.default_window_icon = Image{checker.data(), checker.size(), 1024, 600};
    auto app = Builder().build(std::move(context));
    ASSERT_TRUE(app);
    Driver driver(*app);
    LoopThread loop(*app);
    ASSERT_TRUE(open_window(app->handle(), "main"));
    ASSERT_TRUE(WindowBuilder(app->handle(), "other", parse_url("https://app.example/o"))
                    .icon(OwnedImage{checker, 1024, 600})
                    .build());
    for (const char* label : {"main", "other"}) {
        SCOPED_TRACE(label);
        auto window = driver.window(label);
        ASSERT_TRUE(window && window->icon);
        // 600 * 256 / 1024 = 150; blocks of 4 x 4 source pixels.
        EXPECT_EQ(window->icon->width, 256U);
        EXPECT_EQ(window->icon->height, 150U);
        ASSERT_EQ(window->icon->rgba.size(), std::size_t{256} * 150 * 4);
        // In each 4 x 4 block 8 pixels are black opaque and 8 white transparent: the alpha average
        // (8 * 255 + 8 * 0) / 16 = 127.5 comes out as 128, and the alpha-weighted red is 0 because
        // only the black pixels count.
        for (std::size_t i = 0; i < window->icon->rgba.size(); i += 4) {
            ASSERT_EQ(window->icon->rgba[i], 0) << "pixel " << i / 4;
            ASSERT_EQ(window->icon->rgba[i + 3], 128) << "pixel " << i / 4;
        }
    }
}

// A picture the context brings is what windows get, and the icon's own pixels are never read:
// here they are a different colour, so a picture made from them would show it. One too large
// for the window system is not taken; the icon is scaled instead.
TEST(AppScenario, APictureMadeAheadIsTakenAsItIsWhenItFits) {
    // Every icon byte is 200 and every picture byte is 7; sides 16 and 256 fit, so the picture is
    // taken and red is 7, while 257 does not, so the 512 icon is scaled to 256 and red is 200.
    const std::vector<std::uint8_t> icon(std::size_t{512} * 512 * 4, 200);
    struct Case {
        std::uint32_t side;
        std::uint8_t expected_red;
    };
    for (const Case& c : {Case{16, 7}, Case{256, 7}, Case{257, 200}}) {
        SCOPED_TRACE(c.side);
        const std::vector<std::uint8_t> picture(std::size_t{c.side} * c.side * 4, 7);
        auto context = test_context();
        context.default_window_icon = Image{icon.data(), icon.size(), 512, 512};
        context.default_window_icon_picture = Image{picture.data(), picture.size(), c.side, c.side};
        auto app = Builder().build(std::move(context));
        ASSERT_TRUE(app);
        Driver driver(*app);
        LoopThread loop(*app);
        ASSERT_TRUE(open_window(app->handle(), "main"));
        auto window = driver.window("main");
        ASSERT_TRUE(window && window->icon);
        // A picture that fits keeps its own size; otherwise the scaled icon is 256 on each side.
        const std::uint32_t side = c.side <= 256 ? c.side : 256;
        EXPECT_EQ(window->icon->width, side);
        EXPECT_EQ(window->icon->height, side);
        ASSERT_FALSE(window->icon->rgba.empty());
        EXPECT_EQ(window->icon->rgba.front(), c.expected_red);
    }
}

// A window without its own settings gets a copy of the default icon and no size or always-on-top;
// one that sets them gets exactly what it set.
TEST(AppScenario, WindowsGetTheDefaultIconCopyUnlessTheyHaveTheirOwn) {
    auto app = Builder().build(test_context());
    ASSERT_TRUE(app);
    Driver driver(*app);
    LoopThread loop(*app);
    ASSERT_TRUE(open_window(app->handle(), "main"));
    OwnedImage own{{1, 2, 3, 4}, 1, 1};
    ASSERT_TRUE(WindowBuilder(app->handle(), "timer", parse_url("https://app.example/t"))
                    .title("Timer")
                    .inner_size(360, 380)
                    .min_inner_size(260, 220)
                    .always_on_top(true)
                    .icon(own)
                    .build());
    auto main = driver.window("main");
    auto timer = driver.window("timer");
    ASSERT_TRUE(main && timer);
    ASSERT_TRUE(main->icon);
    EXPECT_EQ(main->icon->rgba, std::vector<std::uint8_t>(std::begin(testing::k_test_icon_pixels),
                                                          std::end(testing::k_test_icon_pixels)));
    // The bytes match but the address differs, so the window holds its own copy, not a view of the
    // static array.
    EXPECT_NE(main->icon->rgba.data(), testing::k_test_icon_pixels);
    EXPECT_EQ(main->icon->width, 2U);
    EXPECT_EQ(main->icon->height, 1U);
    EXPECT_FALSE(main->always_on_top);
    EXPECT_FALSE(main->inner_size);
    ASSERT_TRUE(timer->icon);
    EXPECT_EQ(*timer->icon, own);
    EXPECT_EQ(timer->title, "Timer");
    EXPECT_EQ(timer->inner_size, (LogicalSize{360, 380}));
    EXPECT_EQ(timer->min_inner_size, (LogicalSize{260, 220}));
    EXPECT_TRUE(timer->always_on_top);
    EXPECT_EQ(timer->initial_url.href(), "https://app.example/t");
}

// Listeners run on the main thread and get the payload as sent, even text that is not JSON; a
// listener for another name never runs, and unlisten stops later delivery.
TEST(AppScenario, EventsReachListenersOnTheMainThread) {
    auto app = Builder().build(test_context());
    ASSERT_TRUE(app);
    Driver driver(*app);
    LoopThread loop(*app);
    AppHandle handle = app->handle();
    std::mutex mutex;
    std::vector<std::string> seen;
    EventId id = handle.listen("deep-link://new-url", [&](const Event& event) {
        std::lock_guard lock(mutex);
        seen.push_back(event.name + " " + event.payload +
                       " main=" + (handle.is_main_thread() ? "1" : "0"));
    });
    // A working listen gives a non-zero id, which unlisten takes later.
    EXPECT_NE(id, 0U);
    handle.listen("other", [&](const Event&) {
        std::lock_guard lock(mutex);
        seen.push_back("other");
    });
    ASSERT_TRUE(handle.emit("deep-link://new-url", R"(["tester://a"])"));
    ASSERT_TRUE(handle.emit("deep-link://new-url", "not json"));
    ASSERT_TRUE(driver.sync());
    // After unlisten the "[]" emit reaches no listener, so the log keeps only the two earlier
    // events.
    handle.unlisten(id);
    ASSERT_TRUE(handle.emit("deep-link://new-url", "[]"));
    ASSERT_TRUE(driver.sync());
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, (std::vector<std::string>{R"(deep-link://new-url ["tester://a"] main=1)",
                                                  "deep-link://new-url not json main=1"}));
    }
    // Empty names and names with a space, a dot or a quote are refused, each with an error
    // starting with the same text.
    for (const char* bad : {"", "has space", "dot.name", "quote\""}) {
        SCOPED_TRACE(bad);
        Status refused = handle.emit(bad, "null");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().rfind("invalid event name `", 0), 0U);
    }
}

TEST(AppScenario, MenuIsInstalledAndItsEventsReachTheHandlerOnTheMainThread) {
    auto events = std::make_shared<std::vector<std::string>>();
    auto app = Builder()
                   .on_menu_event([events](const AppHandle& handle, const MenuEvent& event) {
                       events->push_back(event.id + (handle.is_main_thread() ? " main" : " other"));
                   })
                   .setup([](App& running) -> Status {
                       auto submenu =
                           SubmenuBuilder("Tester").about().separator().text("a", "A").quit();
                       auto built = submenu.build();
                       if (!built) {
                           return fail(built.error());
                       }
                       auto menu = MenuBuilder().submenu(*built).build();
                       if (!menu) {
                           return fail(menu.error());
                       }
                       return running.handle().set_menu(*menu);
                   })
                   .build(test_context());
    ASSERT_TRUE(app);
    Driver driver(*app);
    LoopThread loop(*app);
    // The menu built in setup is what the backend has installed.
    auto menu = driver.menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->submenus.size(), 1U);
    EXPECT_EQ(menu->submenus[0].title, "Tester");
    EXPECT_EQ(menu->submenus[0].items,
              (std::vector<MenuItem>{PredefinedItem::about, PredefinedItem::separator,
                                     TextItem{"a", "A", true}, PredefinedItem::quit}));
    driver.click_menu("a");
    // An id the menu does not hold still reaches the handler, on the main thread like the known
    // one.
    driver.click_menu("unknown");
    ASSERT_TRUE(driver.sync());
    EXPECT_EQ(*events, (std::vector<std::string>{"a main", "unknown main"}));

    // Refused on the main thread: the backend's text; from another thread: delivered.
    driver.refuse(Refusal::set_menu, "no menu bar");
    Status on_main;
    // On the main thread set_menu returns the backend's refusal text.
    ASSERT_TRUE(driver.run_on_loop([&] { on_main = app->handle().set_menu(*menu); }));
    ASSERT_FALSE(on_main);
    EXPECT_EQ(on_main.error(), "no menu bar");
    // From this thread the request reports success on delivery; menus_set holds only the install
    // from setup, so neither refused attempt was recorded.
    EXPECT_TRUE(app->handle().set_menu(*menu));
    ASSERT_TRUE(driver.sync());
    EXPECT_EQ(driver.menus_set().size(), 1U);
}

// Tasks sent from this thread run on the main thread in the order sent.
TEST(AppScenario, RunOnMainThreadRunsTasksInOrderOnTheLoop) {
    auto app = Builder().build(test_context());
    ASSERT_TRUE(app);
    Driver driver(*app);
    LoopThread loop(*app);
    AppHandle handle = app->handle();
    std::vector<int> order;
    std::atomic<bool> all_main{true};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(handle.run_on_main_thread([&, i] {
            order.push_back(i);
            all_main = all_main && handle.is_main_thread();
        }));
    }
    // A task that throws is still accepted, and sync succeeding afterwards shows the loop kept
    // running past it.
    ASSERT_TRUE(handle.run_on_main_thread([] { throw std::runtime_error("task failure"); }));
    ASSERT_TRUE(driver.sync());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(all_main);
    // The test thread itself is not the main thread while the loop runs elsewhere.
    EXPECT_FALSE(handle.is_main_thread());
}

} // namespace
} // namespace sarvo
