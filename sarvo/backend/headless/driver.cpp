/*
 * Carries a test's actions onto the headless loop thread and waits for them. Each action becomes a
 * task posted through the runtime, and run_on_loop learns through a promise whether the loop ran
 * it. A page call looks up an open window, builds a PageCall and hands it to the core's
 * on_page_call, catching the reply in shared state that the test thread reads after the wait.
 * Snapshots of windows and menus are read straight from the runtime's records, not through the
 * loop. LoopThread runs the app's loop on a thread of its own and returns only once that loop has
 * started or ended.
 */
#include "headless_runtime.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/base/failure.hpp"
#include "sarvo/plugins/single_instance.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <utility>

namespace sarvo::headless {

namespace {

// Guards a test against a loop that never comes to the task; not a measure of speed.
constexpr auto k_loop_wait = std::chrono::seconds(60);

// Rejections the driver makes itself, as distinct from a command's own, carry this prefix.
Answer driver_error(std::string text) {
    return Answer{false, OrderedJson("headless driver: " + std::move(text))};
}

} // namespace

// A null cast means the App runs on another backend; every later method dereferences m_runtime, so
// it is checked once here.
Driver::Driver(const App& app) : m_app(app.handle()) {
    m_runtime = dynamic_cast<HeadlessRuntime*>(&sarvo::detail::RuntimeAccess::runtime_of(m_app));
    check(m_runtime != nullptr, "the headless driver was given an App of another backend");
}

void Driver::refuse(Refusal what, std::string text) {
    m_runtime->refuse(what, std::move(text));
}

void Driver::allow(Refusal what) {
    m_runtime->allow(what);
}

// Every outcome settles the promise exactly once. A task that ran sets true. A task the queue
// never ran sets false from the Slot's destructor when its last copy goes. So the wait only runs
// out when the loop holds the task without running it.
bool Driver::run_on_loop(std::function<void()> task) {
    struct Slot {
        std::function<void()> task;
        std::promise<bool> done;
        bool ran = false;
        ~Slot() {
            if (!ran) {
                done.set_value(false);
            }
        }
    };
    auto slot = std::make_shared<Slot>();
    slot->task = std::move(task);
    std::future<bool> future = slot->done.get_future();
    bool posted = m_runtime->post([slot] {
        slot->ran = true;
        // An exception is reported and swallowed, so true means the task ran, not that it
        // succeeded.
        try {
            slot->task();
        } catch (...) {
            report_caught_failure("a task of the headless driver");
        }
        slot->done.set_value(true);
    });
    // From here the posted task is the Slot's only owner, so the Slot lives exactly as long as the
    // task does.
    slot.reset();
    if (!posted) {
        return false;
    }
    // On timeout the task may still run later; it then writes only into its own Slot.
    if (future.wait_for(k_loop_wait) != std::future_status::ready) {
        return false;
    }
    return future.get();
}

RuntimeEvents& Driver::events() {
    return m_runtime->events();
}

namespace {

// Every piece of state the task touches is held in shared pointers, because after a timed-out wait
// the task can outlive this function. `found` tells "no such window" apart from "no answer".
Answer page_call(HeadlessRuntime& runtime, Driver& driver, const std::string& window,
                 const std::string& command, InvokePayload payload,
                 const std::optional<url::Url>& page_url) {
    auto answer = std::make_shared<std::optional<Answer>>();
    auto payload_box = std::make_shared<InvokePayload>(std::move(payload));
    auto found = std::make_shared<bool>(false);
    HeadlessRuntime* runtime_ptr = &runtime;
    bool ran =
        driver.run_on_loop([runtime_ptr, found, window, command, page_url, answer, payload_box] {
            HeadlessWindow* native = runtime_ptr->open_window(window);
            if (native == nullptr) {
                return;
            }
            *found = true;
            // The caller is the given page_url, else the window's current URL. If that URL does
            // not parse, the caller stays a default url::Url.
            url::Url caller;
            if (page_url) {
                caller = *page_url;
            } else {
                auto parsed = url::parse(native->current_url());
                if (parsed) {
                    caller = std::move(*parsed);
                }
            }
            // The reply is called before on_page_call returns, while `answer` is held here.
            std::optional<Answer>* slot = answer.get();
            PageCall call{window,
                          window,
                          caller,
                          command,
                          std::move(*payload_box),
                          [slot](bool ok, const AnswerValue& value) {
                              // Only the first reply counts; any later one is ignored.
                              if (!slot->has_value()) {
                                  *slot = Answer{ok, value.to_ordered()};
                              }
                          }};
            runtime_ptr->events().on_page_call(std::move(call));
        });
    // The checks run from the most basic failure to the least: the loop did not run the task, then
    // no window had the label, then no reply came.
    if (!ran) {
        return driver_error("the event loop did not run the call");
    }
    if (!*found) {
        return driver_error("no open window `" + window + "`");
    }
    if (!answer->has_value()) {
        return driver_error("the call got no answer");
    }
    return **answer;
}

} // namespace

Answer Driver::call(const std::string& window, const std::string& command,
                    const std::string& args_json, const std::optional<url::Url>& page_url) {
    // Parsed without exceptions, so malformed text yields a discarded value, which becomes a
    // driver rejection.
    Json args = Json::parse(args_json, nullptr, false);
    if (args.is_discarded()) {
        return driver_error("the arguments are not JSON: " + args_json);
    }
    return page_call(*m_runtime, *this, window, command, InvokePayload(std::move(args)), page_url);
}

Answer Driver::call_bytes(const std::string& window, const std::string& command,
                          std::vector<std::uint8_t> bytes,
                          const std::optional<url::Url>& page_url) {
    return page_call(*m_runtime, *this, window, command, InvokePayload(std::move(bytes)), page_url);
}

bool Driver::close_window(const std::string& label) {
    auto closed = std::make_shared<bool>(false);
    HeadlessRuntime* runtime = m_runtime;
    bool ran = run_on_loop([runtime, closed, label] {
        if (HeadlessWindow* window = runtime->open_window(label)) {
            window->closed_by_user();
            *closed = true;
        }
    });
    // The close is reported from a later task; wait for it (after the last window the loop has
    // ended by then, and the wait gives way at once).
    if (ran && *closed) {
        (void)sync();
    }
    // False both when the loop did not run the task and when no open window had the label.
    return ran && *closed;
}

void Driver::click_menu(const std::string& id) {
    HeadlessRuntime* runtime = m_runtime;
    (void)run_on_loop([runtime, id] { runtime->events().on_menu_item(id); });
}

Status Driver::emit(const std::string& event, const std::string& payload_json) {
    return m_app.emit(event, payload_json);
}

bool Driver::second_launch(std::vector<std::string> args, std::string cwd) {
    auto* single = m_app.plugin<plugins::SingleInstance>();
    if (single == nullptr) {
        return false;
    }
    single->deliver(std::move(args), std::move(cwd));
    return true;
}

std::vector<WindowRecord> Driver::windows() {
    return m_runtime->window_records();
}

// Labels can repeat after a window closes, so the search runs from the newest record.
std::optional<WindowRecord> Driver::window(const std::string& label) {
    std::vector<WindowRecord> all = windows();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->label == label) {
            return *it;
        }
    }
    return std::nullopt;
}

// The last accepted set_menu is the one in place.
std::optional<Menu> Driver::menu() {
    std::vector<Menu> all = m_runtime->menus();
    if (all.empty()) {
        return std::nullopt;
    }
    return all.back();
}

std::vector<Menu> Driver::menus_set() {
    return m_runtime->menus();
}

// ---- LoopThread -----------------------------------------------------------------------------

LoopThread::LoopThread(App& app) : m_app(app) {
    // m_code is written on the loop thread and read by join only after m_thread.join(), so the
    // read is ordered after the write.
    m_thread = std::thread([this] { m_code = m_app.run_return(); });
    // With any other backend the cast is null, and the constructor does not wait.
    if (auto* runtime = dynamic_cast<HeadlessRuntime*>(
            &sarvo::detail::RuntimeAccess::runtime_of(m_app.handle()))) {
        // Calls from the test thread must not race with the loop taking over the main thread.
        runtime->wait_until_started();
    }
}

// A loop still running is asked to exit with code 0, so that the join does not wait on a loop that
// nobody ends.
LoopThread::~LoopThread() {
    if (!m_joined) {
        m_app.handle().exit(0);
        (void)join();
    }
}

// Can be called more than once: later calls return the stored code.
int LoopThread::join() {
    if (!m_joined) {
        m_thread.join();
        m_joined = true;
    }
    return m_code;
}

} // namespace sarvo::headless
