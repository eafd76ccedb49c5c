// Tests of WatchedFile: a throwing reload, torn reads retried, a refresh below one.
#include <atomic>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "testSupport.hpp"
#include "watchedFile.hpp"

using namespace portald::auth;

namespace
{
// Built on first use and kept for the whole program. kTexts stores the address of this function,
// so it does not depend on the logger existing when it is initialized.
const Log::LogFn& testLogger()
{
    static const Log::LogFn fn("test:watched-file");
    return fn;
}

// The texts are matched by position and are printf formats, so their order and placeholders must
// fit WatcherTexts. They are short and distinct so that a test can tell from a fragment which
// event was logged.
const WatcherTexts kTexts {
    &testLogger, "init %d %d", "started %d", "poll %d", "stopped", "exception: %s", "non-standard exception",
    "rearm failed %d %d", "rearmed", "torn %d/%d", "gave up %d", "signal %d", nullptr, false,
};
} // namespace

TEST(WatchedFile, AThrowingReloadEndsOnlyTheWatcher)
{
    authtest::LogCapture::instance().clear();
    authtest::TempDir dir;
    const auto path = dir.file("watched");
    authtest::writeFile(path, "one");

    struct Case
    {
        std::function<void()> thrower;
        std::string message;
    };
    // An exception derived from std::exception is reported with its what() text; anything else,
    // such as an int, needs a handler of its own and has no text to show.
    const Case cases[] = {
        {[] { throw std::runtime_error("boom"); }, "exception: boom"},
        {[] { throw 7; }, "non-standard exception"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        authtest::LogCapture::instance().clear();
        authtest::writeFile(path, "one");
        // Atomic because the reload runs on the watcher's thread. Declared before the watch so
        // that it is destroyed after it, as the callback holds a reference to it.
        std::atomic<int> calls {0};
        WatchedFile watch(path, 10, kTexts, WatchedFile::WhenUnreadable::Unchanged, {});
        watch.start(
            [&]
            {
                ++calls;
                c.thrower();
            });
        // Nothing stored yet: the first wake-up finds a change.
        authtest::writeFile(path, "two");
        ASSERT_TRUE(authtest::waitFor([&] { return authtest::LogCapture::instance().count(c.message) == 1; }));
        // Another change after the exception must not lead to a second call: the watcher has ended
        // while the test program goes on.
        authtest::writeFile(path, "three");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(calls.load(), 1);
        // An end by exception must not also be reported as a normal stop.
        EXPECT_EQ(authtest::LogCapture::instance().count("stopped"), 0U);
    }
}

TEST(WatchedFile, TornReadsAreRetriedThenGivenUp)
{
    authtest::LogCapture::instance().clear();
    authtest::TempDir dir;
    const auto path = dir.file("watched");
    authtest::writeFile(path, "v0");
    WatchedFile watch(path, 10, kTexts, WatchedFile::WhenUnreadable::Unchanged, {});
    // Held for all the direct calls to readConsistently() below. start() is not called in this
    // test, so no watcher reads the file at the same time.
    std::lock_guard lock(watch.reloadMutex());

    int attempts = 0;
    // Each read rewrites the file (v1, v2, v3), so its state before and after never agrees. After
    // three attempts the call gives up instead of looping.
    const auto changing = watch.readConsistently(
        [&]
        {
            authtest::writeFile(path, "v" + std::to_string(++attempts));
            return true;
        });
    EXPECT_EQ(changing, WatchedFile::ReadResult::KeptChanging);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(authtest::LogCapture::instance().count("torn "), 3U);
    EXPECT_EQ(authtest::LogCapture::instance().count("gave up 3"), 1U);

    attempts = 0;
    // Only the first read disturbs the file. The second finds it unchanged from start to end, so
    // the result is Consistent after 2 attempts.
    const auto settled = watch.readConsistently(
        [&]
        {
            if (++attempts == 1)
            {
                authtest::writeFile(path, "settled");
            }
            return true;
        });
    EXPECT_EQ(settled, WatchedFile::ReadResult::Consistent);
    EXPECT_EQ(attempts, 2);

    ::unlink(path.c_str());
    // The callback reports success, yet the missing file decides the result, and the cause stays
    // available through lastError().
    EXPECT_EQ(watch.readConsistently([] { return true; }), WatchedFile::ReadResult::Unreadable);
    EXPECT_EQ(watch.lastError(), ENOENT);
}

TEST(WatchedFile, RefreshBelowOneRunsAsTen)
{
    authtest::LogCapture::instance().clear();
    authtest::TempDir dir;
    const auto path = dir.file("watched");
    authtest::writeFile(path, "x");
    // An interval of 0 is replaced by 10, both in the getter and in the value that the started
    // watcher logs.
    WatchedFile watch(path, 0, kTexts, WatchedFile::WhenUnreadable::Unchanged, {});
    EXPECT_EQ(watch.refreshSeconds(), 10);
    watch.start([] {});
    EXPECT_TRUE(authtest::waitFor([] { return authtest::LogCapture::instance().count("started 10") == 1; }));
}
