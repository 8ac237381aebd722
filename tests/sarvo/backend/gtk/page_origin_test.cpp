/*
 * Tests PageOrigin, which follows a web view's load events to keep the URI of the page actually
 * committed. Each case replays a list of steps through apply on a fresh object, then checks both
 * the raw committed_uri and the parsed committed_url.
 */
#include "page_origin.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace sarvo::gtk {
namespace {

// One web view event as the window hands it on.
struct Step {
    // uri matters only for committed and moved steps; the other kinds leave it empty.
    enum Kind { started, committed, finished, moved } kind;
    std::string_view uri = {};
};

void apply(PageOrigin& page, const Step& step) {
    switch (step.kind) {
    case Step::started:
        page.load_started();
        break;
    case Step::committed:
        page.load_committed(step.uri);
        break;
    case Step::finished:
        page.load_finished();
        break;
    case Step::moved:
        page.uri_changed(step.uri);
        break;
    }
}

TEST(PageOrigin, FollowsCommitsAndSameOriginMovesOnly) {
    struct Case {
        std::string_view name;
        std::vector<Step> steps;
        std::string_view committed; // empty: no committed page
    };
    const Case cases[] = {
        {"nothing committed yet", {{Step::started}, {Step::moved, "http://localhost:3000/a"}}, ""},
        {"a commit counts",
         {{Step::started}, {Step::committed, "http://localhost:3000/a"}, {Step::finished}},
         "http://localhost:3000/a"},
        {"history moves within the origin",
         {{Step::committed, "http://localhost:3000/a"},
          {Step::finished},
          {Step::moved, "http://localhost:3000/b#x"}},
         "http://localhost:3000/b#x"},
        // A provisional load's target never lends its origin to the document still shown.
        {"a provisional URI does not count",
         {{Step::committed, "http://localhost:3000/a"},
          {Step::finished},
          {Step::started},
          {Step::moved, "http://localhost:3000/other"}},
         "http://localhost:3000/a"},
        {"another origin outside a load does not count",
         {{Step::committed, "http://localhost:3000/a"},
          {Step::finished},
          {Step::moved, "https://example.test/"}},
         "http://localhost:3000/a"},
        {"another port is another origin",
         {{Step::committed, "http://localhost:3000/a"},
          {Step::finished},
          {Step::moved, "http://localhost:3001/a"}},
         "http://localhost:3000/a"},
        {"a later commit replaces the page",
         {{Step::committed, "http://localhost:3000/a"},
          {Step::finished},
          {Step::started},
          {Step::committed, "http://localhost:3000/c"},
          {Step::moved, "http://localhost:3000/c#d"}},
         "http://localhost:3000/c#d"},
        // An opaque origin matches nothing, itself included.
        {"no moves on an opaque origin",
         {{Step::committed, "data:text/html,a"},
          {Step::finished},
          {Step::moved, "data:text/html,b"}},
         "data:text/html,a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        PageOrigin page;
        for (const Step& step : c.steps) {
            apply(page, step);
        }
        EXPECT_EQ(page.committed_uri(), c.committed);
        // A parsed URL exists exactly when some page was committed.
        EXPECT_EQ(page.committed_url().has_value(), !c.committed.empty());
        if (page.committed_url()) {
            EXPECT_EQ(page.committed_url()->href(), c.committed);
        }
    }
}

// An unparsable commit still replaces the raw URI but clears the parsed URL. The earlier page's
// origin then no longer admits later moves.
TEST(PageOrigin, AnUnparsableCommitLeavesNoPage) {
    PageOrigin page;
    page.load_committed("http://localhost:3000/a");
    page.load_committed("not a url");
    EXPECT_EQ(page.committed_uri(), "not a url");
    EXPECT_FALSE(page.committed_url().has_value());
    // Without a committed page no later move is taken either.
    page.uri_changed("http://localhost:3000/a");
    EXPECT_FALSE(page.committed_url().has_value());
}

} // namespace
} // namespace sarvo::gtk
