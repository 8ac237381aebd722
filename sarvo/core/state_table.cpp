/*
 * Keeps one shared state per type: `add` refuses a type `find` already knows, and `find` tries
 * `type_info` addresses before falling back to `type_info` equality.
 */
#include "state_table.hpp"

#include <utility>

namespace sarvo::detail {

bool StateTable::add(const std::type_info& type, std::shared_ptr<void> state) {
    // Going through `find` also refuses a type matched only by equality.
    if (find(type) != nullptr) {
        return false;
    }
    m_entries.push_back(Entry{&type, std::move(state)});
    return true;
}

void* StateTable::find(const std::type_info& type) const {
    for (const Entry& entry : m_entries) {
        if (entry.type == &type) {
            return entry.state.get();
        }
    }
    for (const Entry& entry : m_entries) {
        if (*entry.type == type) {
            return entry.state.get();
        }
    }
    return nullptr;
}

} // namespace sarvo::detail
