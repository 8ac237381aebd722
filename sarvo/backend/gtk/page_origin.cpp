#include "page_origin.hpp"

#include <utility>
#include <variant>

namespace sarvo::gtk {

bool same_tuple_origin(const url::Url& a, const url::Url& b) {
    const url::Origin first = a.origin();
    const url::Origin second = b.origin();
    return std::holds_alternative<url::TupleOrigin>(first) &&
           std::holds_alternative<url::TupleOrigin>(second) &&
           url::serialize_origin(first) == url::serialize_origin(second);
}

void PageOrigin::load_started() {
    m_provisional = true;
}

void PageOrigin::load_committed(std::string_view uri) {
    m_provisional = false;
    m_committed_uri = std::string(uri);
    auto parsed = url::parse(m_committed_uri);
    m_committed_url = parsed ? std::optional<url::Url>(std::move(*parsed)) : std::nullopt;
}

void PageOrigin::load_finished() {
    m_provisional = false;
}

void PageOrigin::uri_changed(std::string_view uri) {
    if (m_provisional || !m_committed_url) {
        return;
    }
    // Outside a load the URI only moves within the document, which keeps its origin; anything
    // else (a failed load falling back) must not change whose calls these are.
    auto parsed = url::parse(uri);
    if (parsed && same_tuple_origin(*parsed, *m_committed_url)) {
        m_committed_uri = std::string(uri);
        m_committed_url = std::move(*parsed);
    }
}

} // namespace sarvo::gtk
