// The application handle's accessors: managed state, the menu, the folders, the package
// information, the plugins.

#include "sarvo/core/app.hpp"

#include "app_inner.hpp"
#include "runtime.hpp"
#include "sarvo/core/plugin.hpp"

#include <utility>

namespace sarvo {

void* AppHandle::find_state(const std::type_info& type) const {
    check_handle(m_inner);
    return m_inner->states().find(type);
}

Status AppHandle::set_menu(Menu menu) const {
    check_handle(m_inner);
    // On the main thread the menu is set at once and its status is returned; after shutdown the
    // call fails with the loop-gone text instead.
    if (m_inner->runtime().is_main_thread()) {
        if (m_inner->is_shut_down()) {
            return fail(std::string(detail::k_loop_gone));
        }
        return m_inner->runtime().set_menu(menu);
    }
    // From another thread the change is posted. The weak pointer lets the task do nothing if the
    // application is gone by the time it runs, and the task drops its own failure, so the returned
    // status covers only the posting.
    std::weak_ptr<detail::AppInner> weak = m_inner;
    return m_inner->post([weak, menu = std::move(menu)] {
        if (auto app = weak.lock()) {
            (void)app->runtime().set_menu(menu);
        }
    });
}

PathResolver AppHandle::path() const {
    check_handle(m_inner);
    // Each call builds a new resolver from the configured identifier.
    return PathResolver(m_inner->context().config.identifier);
}

const PackageInfo& AppHandle::package_info() const {
    check_handle(m_inner);
    return m_inner->context().package;
}

const Config& AppHandle::config() const {
    check_handle(m_inner);
    return m_inner->context().config;
}

const Context& AppHandle::context() const {
    check_handle(m_inner);
    return m_inner->context();
}

std::vector<Plugin*> AppHandle::plugins() const {
    check_handle(m_inner);
    return m_inner->plugins().list();
}

Runtime& detail::RuntimeAccess::runtime_of(const AppHandle& app) {
    check_handle(app.m_inner);
    return app.m_inner->runtime();
}

} // namespace sarvo
