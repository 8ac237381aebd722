/*
 * An in-memory Runtime. run() drains a task queue on whichever thread calls it, and moves a phase
 * through idle, starting, running and ended, which other threads can wait on through m_wake.
 * Refusals make chosen operations fail, and every window and menu the core asks for is recorded.
 * m_mutex guards the phase, the loop thread's id and the refusals. m_records_mutex guards the
 * records, which a test thread copies. Each HeadlessWindow writes into a shared WindowRecord that
 * the runtime keeps after the window is gone. Closing a window takes it off the main-thread list
 * of open windows and reports the close from a later task.
 */
#include "headless_runtime.hpp"

#include "sarvo/base/failure.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace sarvo {

// The context is not used: the headless runtime takes nothing from it.
std::unique_ptr<Runtime> create_runtime(RuntimeEvents& events, const Context& context) {
    (void)context;
    return std::make_unique<headless::HeadlessRuntime>(events);
}

} // namespace sarvo

namespace sarvo::headless {

HeadlessRuntime::HeadlessRuntime(RuntimeEvents& events)
    : m_events(events), m_main_thread(std::this_thread::get_id()), m_queue([this] {
          // Taking the lock orders this wake after the loop's look at the queue, so that it
          // cannot slip in between that look and the wait.
          { std::lock_guard lock(m_mutex); }
          // The notify comes after the lock is released, so the woken loop does not block on it
          // again at once.
          m_wake.notify_all();
      }) {}

HeadlessRuntime::~HeadlessRuntime() {
    refuse_tasks();
}

void HeadlessRuntime::refuse_tasks() {
    m_queue.refuse();
}

Status HeadlessRuntime::start() {
    // In-memory windows need no display: there is nothing to open.
    std::lock_guard lock(m_mutex);
    m_started = true;
    return {};
}

// The thread that calls run becomes the main thread for is_main_thread, in place of the
// constructing thread.
int HeadlessRuntime::run(std::function<void()> on_ready) {
    bool started = false;
    {
        std::lock_guard lock(m_mutex);
        m_main_thread = std::this_thread::get_id();
        started = m_started;
    }
    if (std::optional<int> early_exit = m_queue.exit_before_run()) {
        set_phase(Phase::ended);
        return *early_exit;
    }
    check(started, "the headless runtime was run before it started");
    set_phase(Phase::starting);
    // The phase reaches running only if run_ready returned true and no exit was requested during
    // on_ready. Otherwise it stays at starting, and wait_until_started is released only when the
    // phase reaches ended.
    if (m_queue.run_ready(on_ready) && !m_queue.exit_requested()) {
        set_phase(Phase::running);
    }
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_queue.has_work(); });
        }
        // The loop ends only when run_next returns false while an exit has been requested.
        if (!m_queue.run_next() && m_queue.exit_requested()) {
            break;
        }
    }
    // Ended is set before tasks are refused, which releases any wait_until_started. With no exit
    // code set, run returns 0.
    set_phase(Phase::ended);
    refuse_tasks();
    return m_queue.exit_code().value_or(0);
}

void HeadlessRuntime::set_phase(Phase phase) {
    {
        std::lock_guard lock(m_mutex);
        m_phase = phase;
    }
    m_wake.notify_all();
}

bool HeadlessRuntime::post(std::function<void()> task) {
    return m_queue.post(std::move(task));
}

bool HeadlessRuntime::is_main_thread() const {
    std::lock_guard lock(m_mutex);
    return m_main_thread == std::this_thread::get_id();
}

void HeadlessRuntime::exit(int code) {
    (void)m_queue.exit(code);
}

bool HeadlessRuntime::is_running() const {
    std::lock_guard lock(m_mutex);
    return m_phase == Phase::running && !m_queue.exit_requested();
}

bool HeadlessRuntime::has_ended() const {
    std::lock_guard lock(m_mutex);
    return m_phase == Phase::ended;
}

// set_phase wakes this wait on every change. Both running and ended end it, so a loop that exits
// during startup still lets the caller go.
void HeadlessRuntime::wait_until_started() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_phase == Phase::running || m_phase == Phase::ended; });
}

void HeadlessRuntime::refuse(Refusal what, std::string text) {
    std::lock_guard lock(m_mutex);
    m_refusals[what] = std::move(text);
}

void HeadlessRuntime::allow(Refusal what) {
    std::lock_guard lock(m_mutex);
    m_refusals.erase(what);
}

std::optional<std::string> HeadlessRuntime::refusal(Refusal what) const {
    std::lock_guard lock(m_mutex);
    auto it = m_refusals.find(what);
    if (it == m_refusals.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Building is refused while the phase is idle or ended, or once an exit has been requested. The
// window_build refusal is checked before window_build_throws, so when both are set, the call fails
// rather than throws.
Result<std::unique_ptr<NativeWindow>> HeadlessRuntime::create_window(WindowSpec spec) {
    {
        std::lock_guard lock(m_mutex);
        if (m_phase == Phase::idle || m_phase == Phase::ended || m_queue.exit_requested()) {
            return fail("the event loop is not running");
        }
    }
    if (auto text = refusal(Refusal::window_build)) {
        return fail(*text);
    }
    if (auto text = refusal(Refusal::window_build_throws)) {
        throw std::runtime_error(*text);
    }
    auto record = std::make_shared<WindowRecord>();
    record->label = spec.label;
    record->title = spec.title;
    record->initial_url = spec.url;
    record->init_scripts = spec.init_scripts;
    record->inner_size = spec.inner_size;
    record->min_inner_size = spec.min_inner_size;
    record->always_on_top = spec.always_on_top;
    record->icon = std::move(spec.icon);
    {
        std::lock_guard lock(m_records_mutex);
        // The record is stored before the window exists and outlives it, because the runtime holds
        // its own shared pointer to it.
        m_records.push_back(record);
    }
    auto window = std::make_unique<HeadlessWindow>(*this, std::move(record));
    // m_open_windows is touched without a lock: only the main thread uses it.
    m_open_windows.push_back(window.get());
    return std::unique_ptr<NativeWindow>(std::move(window));
}

Status HeadlessRuntime::set_menu(const Menu& menu) {
    if (auto text = refusal(Refusal::set_menu)) {
        return fail(*text);
    }
    std::lock_guard lock(m_records_mutex);
    m_menus.push_back(menu);
    return {};
}

std::vector<WindowRecord> HeadlessRuntime::window_records() const {
    std::lock_guard lock(m_records_mutex);
    std::vector<WindowRecord> result;
    for (const auto& record : m_records) {
        result.push_back(*record);
    }
    return result;
}

std::vector<Menu> HeadlessRuntime::menus() const {
    std::lock_guard lock(m_records_mutex);
    return m_menus;
}

// Closed windows have already been removed by mark_closed, so only open ones are found, the first
// with the label.
HeadlessWindow* HeadlessRuntime::open_window(const std::string& label) {
    for (HeadlessWindow* window : m_open_windows) {
        if (window->label() == label) {
            return window;
        }
    }
    return nullptr;
}

// ---- HeadlessWindow -------------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessRuntime& runtime, std::shared_ptr<WindowRecord> record)
    : m_runtime(runtime), m_record(std::move(record)), m_label(m_record->label) {}

// Removes this window if it is still listed; when mark_closed has already removed it, the erase
// does nothing.
HeadlessWindow::~HeadlessWindow() {
    auto& open = m_runtime.m_open_windows;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

// The checks run in order: a closed window fails first, whatever refusal is set; then the refusal;
// then the request is recorded.
Status HeadlessWindow::simple_request(Refusal what, const char* name) {
    if (m_closed) {
        return fail("the window `" + m_label + "` is closed");
    }
    if (auto text = m_runtime.refusal(what)) {
        return fail(*text);
    }
    std::lock_guard lock(m_runtime.m_records_mutex);
    m_record->requests.emplace_back(name);
    return {};
}

Status HeadlessWindow::navigate(const url::Url& url) {
    if (m_closed) {
        return fail("the window `" + m_label + "` is closed");
    }
    if (auto text = m_runtime.refusal(Refusal::navigate)) {
        return fail(*text);
    }
    std::lock_guard lock(m_runtime.m_records_mutex);
    m_record->navigations.push_back(url);
    return {};
}

Status HeadlessWindow::eval(const std::string& script) {
    if (m_closed) {
        return fail("the window `" + m_label + "` is closed");
    }
    if (auto text = m_runtime.refusal(Refusal::eval)) {
        return fail(*text);
    }
    std::lock_guard lock(m_runtime.m_records_mutex);
    m_record->evals.push_back(script);
    return {};
}

Status HeadlessWindow::show() {
    return simple_request(Refusal::show, "show");
}

Status HeadlessWindow::unminimize() {
    return simple_request(Refusal::unminimize, "unminimize");
}

Status HeadlessWindow::focus() {
    return simple_request(Refusal::focus, "focus");
}

// The request name is recorded through simple_request, then the size, under a second lock.
// inner_size always holds the last size accepted.
Status HeadlessWindow::set_inner_size(LogicalSize size) {
    if (Status accepted = simple_request(Refusal::set_inner_size, "set_inner_size"); !accepted) {
        return accepted;
    }
    std::lock_guard lock(m_runtime.m_records_mutex);
    m_record->size_requests.push_back(size);
    m_record->inner_size = size;
    return {};
}

// No refusal applies to close. The "close" request is recorded, and a closed window fails as every
// other request does.
Status HeadlessWindow::close() {
    if (m_closed) {
        return fail("the window `" + m_label + "` is closed");
    }
    {
        std::lock_guard lock(m_runtime.m_records_mutex);
        m_record->requests.emplace_back("close");
    }
    mark_closed();
    report_closed();
    return {};
}

// No "close" request is recorded, which keeps a user's close apart from the core's in the records.
// A second call does nothing.
void HeadlessWindow::closed_by_user() {
    if (m_closed) {
        return;
    }
    mark_closed();
    report_closed();
}

// The label is copied into the task, because the window may be destroyed before the task runs.
void HeadlessWindow::report_closed() {
    // From a task of its own, as a native toolkit's destroy notification would come.
    RuntimeEvents& events = m_runtime.events();
    (void)m_runtime.post([&events, label = m_label] { events.on_window_closed(label); });
}

// The record stays, marked not open, while the window leaves the open list, so open_window no
// longer finds it.
void HeadlessWindow::mark_closed() {
    m_closed = true;
    {
        std::lock_guard lock(m_runtime.m_records_mutex);
        m_record->open = false;
    }
    auto& open = m_runtime.m_open_windows;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

// The last accepted navigation, else the initial URL, read under the records lock.
std::string HeadlessWindow::current_url() const {
    std::lock_guard lock(m_runtime.m_records_mutex);
    return m_record->current_url().href();
}

} // namespace sarvo::headless
