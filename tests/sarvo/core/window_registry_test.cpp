// The window registry on its own: one window per label, counting the windows being built, and
// when the last window is gone.

#include "window_registry.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace sarvo::detail {
namespace {

// A native window that only tells when it is destroyed.
class FakeWindow final : public NativeWindow {
public:
    // The flag is shared with the test, so it can still be read after the registry destroyed this
    // window; every other method does nothing and returns a default Status.
    explicit FakeWindow(std::shared_ptr<bool> destroyed) : m_destroyed(std::move(destroyed)) {}
    ~FakeWindow() override { *m_destroyed = true; }
    Status navigate(const url::Url&) override { return {}; }
    Status eval(const std::string&) override { return {}; }
    Status show() override { return {}; }
    Status unminimize() override { return {}; }
    Status focus() override { return {}; }
    Status set_inner_size(LogicalSize) override { return {}; }
    Status close() override { return {}; }
    std::string current_url() const override { return {}; }

private:
    std::shared_ptr<bool> m_destroyed;
};

using Make = std::function<Result<std::unique_ptr<NativeWindow>>()>;

// The default argument makes a new flag on each call, for windows whose destruction the test does
// not watch; each call of the returned function builds a fresh FakeWindow.
Make fake(const std::shared_ptr<bool>& destroyed = std::make_shared<bool>(false)) {
    return [destroyed]() -> Result<std::unique_ptr<NativeWindow>> {
        return std::make_unique<FakeWindow>(destroyed);
    };
}

// A label is reserved from the moment its build starts but is not yet findable. A nested add of
// `main` from inside the build fails with the existing-label message, while find still gives null.
// Once built, find returns the very entry add gave back, and entries keep the order of the builds.
TEST(WindowRegistry, ALabelIsTakenFromTheStartOfItsBuild) {
    WindowRegistry registry;
    Result<std::shared_ptr<WindowEntry>> inner = fail("not tried");
    auto outer = registry.add("main", [&]() -> Result<std::unique_ptr<NativeWindow>> {
        EXPECT_EQ(registry.find("main"), nullptr) << "not open before its build has ended";
        // The nested result is stored here and checked only after the outer add has returned.
        inner = registry.add("main", fake());
        return fake()();
    });
    ASSERT_TRUE(outer.has_value()) << outer.error();
    ASSERT_FALSE(inner.has_value());
    EXPECT_EQ(inner.error(), "a window with the label `main` already exists");
    EXPECT_EQ(registry.find("main"), *outer);
    auto again = registry.add("main", fake());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "a window with the label `main` already exists");
    ASSERT_TRUE(registry.add("timer", fake()).has_value());
    ASSERT_EQ(registry.entries().size(), 2u);
    EXPECT_EQ(registry.entries()[1]->label, "timer") << "in build order";
}

TEST(WindowRegistry, AFailedBuildGivesItsLabelBack) {
    struct Case {
        const char* name;
        Make make;
        std::string error; // empty: the build throws
    };
    // These are the three ways a build can fail. An error result is passed on unchanged, a null
    // window becomes a message naming the label, and an exception leaves add uncaught.
    const Case cases[] = {
        {"refused", []() -> Result<std::unique_ptr<NativeWindow>> { return fail("no display"); },
         "no display"},
        {"no window", []() -> Result<std::unique_ptr<NativeWindow>> { return nullptr; },
         "the backend gave no window for `main`"},
        {"throws",
         []() -> Result<std::unique_ptr<NativeWindow>> { throw std::runtime_error("broken"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRegistry registry;
        if (c.error.empty()) {
            EXPECT_THROW((void)registry.add("main", c.make), std::runtime_error);
        } else {
            auto built = registry.add("main", c.make);
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error(), c.error);
        }
        // In each case the half-built entry is gone and the label can be taken again.
        EXPECT_TRUE(registry.entries().empty());
        EXPECT_TRUE(registry.add("main", fake()).has_value()) << "the label is free again";
    }
}

TEST(WindowRegistry, ARemovedWindowKeepsItsNativeObjectUntilDropped) {
    WindowRegistry registry;
    auto main_destroyed = std::make_shared<bool>(false);
    auto main = registry.add("main", fake(main_destroyed));
    ASSERT_TRUE(main.has_value());
    ASSERT_TRUE(registry.add("timer", fake()).has_value());

    // Removal marks the entry closed and unfindable at once but keeps its native window alive
    // until drop_removed_natives. A second remove of the same label reports nothing found.
    const auto removed = registry.remove("main");
    EXPECT_TRUE(removed.found);
    EXPECT_TRUE(removed.kept_native);
    EXPECT_FALSE(removed.last) << "the timer window is still open";
    EXPECT_FALSE((*main)->open.load());
    EXPECT_EQ(registry.find("main"), nullptr);
    EXPECT_FALSE(*main_destroyed) << "kept: the close may be reported from inside its own call";
    registry.drop_removed_natives();
    EXPECT_TRUE(*main_destroyed);
    EXPECT_FALSE(registry.remove("main").found) << "reported once";

    // A window being built still counts: removing the other one is not the last.
    WindowRegistry::Removed during_build;
    // The window being built counts as open, so removing timer from inside main's build is not the
    // last; once main is built, removing it is.
    ASSERT_TRUE(registry
                    .add("main",
                         [&]() -> Result<std::unique_ptr<NativeWindow>> {
                             during_build = registry.remove("timer");
                             return fake()();
                         })
                    .has_value());
    EXPECT_TRUE(during_build.found);
    EXPECT_FALSE(during_build.last);
    EXPECT_TRUE(registry.remove("main").last);
}

TEST(WindowRegistry, CloseAllClosesEveryWindowAndDestroysItsNativeObject) {
    WindowRegistry registry;
    auto open_destroyed = std::make_shared<bool>(false);
    auto removed_destroyed = std::make_shared<bool>(false);
    auto open = registry.add("main", fake(open_destroyed));
    ASSERT_TRUE(open.has_value());
    ASSERT_TRUE(registry.add("timer", fake(removed_destroyed)).has_value());
    (void)registry.remove("timer");
    registry.close_all();
    EXPECT_TRUE(registry.entries().empty());
    EXPECT_FALSE((*open)->open.load());
    // close_all also clears the native pointer of an entry the test still holds.
    EXPECT_EQ((*open)->native, nullptr);
    EXPECT_TRUE(*open_destroyed);
    EXPECT_TRUE(*removed_destroyed);
}

} // namespace
} // namespace sarvo::detail
