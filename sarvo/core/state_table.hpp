#pragma once

// Private to sarvo_core: the states an application manages, keyed by their type.

#include <memory>
#include <typeinfo>
#include <vector>

namespace sarvo::detail {

// Filled by the builder, read-only afterwards: safe to read from any thread. Handlers look states
// up on every call, and an application manages a handful, so the entries are a short list, and
// a lookup first compares the addresses of the type_info objects: one comparison an entry for a
// type named in the same binary. Names are compared only when that finds none, as a
// type seen through a shared library of its own may have a type_info object of its own.
class StateTable {
public:
    // False, adding nothing, when a state of the same type is already there.
    bool add(const std::type_info& type, std::shared_ptr<void> state);
    // The state of `type`, or null.
    void* find(const std::type_info& type) const;

private:
    struct Entry {
        const std::type_info* type;
        std::shared_ptr<void> state;
    };
    std::vector<Entry> m_entries;
};

} // namespace sarvo::detail
