// Tests of executeWithRetry (attempts, waits, logs, stop, other exceptions) and of
// lockWeakPtr.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/utils/executeWithRetry.hpp>
#include <base/utils/lockWeakPtr.hpp>
#include <testutils/logCapture.hpp>

using ::testing::HasSubstr;

namespace
{
// Drives the retry helper through a fixture whose work callback throws a set number of times
// before it answers, and whose sleep callback adds up the waits instead of sleeping, so these runs
// take no real time. The stop flag is shared with the helper, and the sleep callback can raise it
// in the middle of a wait. Counters live as long as the fixture, so a test that makes several runs
// has to mind what the earlier ones left behind. The weak pointer test stands apart and uses none
// of this.
class ExecuteWithRetryTest : public testutils::LogCapture
{
protected:
    // Fails `failures` times with "down", then answers 7; counts calls and sleeps.
    int run(std::size_t attempts, std::size_t wait, int failures)
    {
        return base::utils::executeWithRetry(
            "Comp", "Doing it", attempts, wait, m_stop,
            [&]
            {
                ++m_calls;
                if (m_calls <= failures)
                {
                    // With failures at 2, calls 1 and 2 throw and call 3 returns 7.
                    throw std::runtime_error("down");
                }
                return 7;
            },
            [&](std::chrono::seconds slept)
            {
                m_slept += slept;
                // Zero means no stop is planned, so the count is tested before it is lowered. From
                // 2, the first sleep leaves 1 and the second reaches 0 and raises the flag.
                if (m_stopAfterSleeps > 0 && --m_stopAfterSleeps == 0)
                {
                    m_stop = true;
                }
            });
    }

    // Turns the outcome into text, so that success and failure can be compared in one table.
    // Anything but a std::runtime_error escapes to the test.
    std::string failureOf(std::size_t attempts, std::size_t wait, int failures)
    {
        try
        {
            run(attempts, wait, failures);
        }
        catch (const std::runtime_error& e)
        {
            return e.what();
        }
        return "<no failure>";
    }

    std::atomic<bool> m_stop {false};
    int m_calls {0};
    int m_stopAfterSleeps {0};
    std::chrono::seconds m_slept {0};
};

TEST_F(ExecuteWithRetryTest, AttemptsWaitsAndTexts)
{
    struct Case
    {
        std::size_t attempts;
        std::size_t wait;
        int failures;
        int calls;
        // Total seconds. Waits fall between attempts and not after the last one, so 3 attempts
        // with a wait of 2 make 4.
        long slept;
        std::string failure;
    };
    const std::vector<Case> cases {
        {3, 2, 0, 1, 0, "<no failure>"},
        {3, 2, 2, 3, 4, "<no failure>"},
        {3, 2, 5, 3, 4, "Doing it::Comp failed after 3 attempts: down"},
        // 0 attempts is one attempt, so there is no wait at all.
        {0, 0, 5, 1, 0, "Doing it::Comp failed after 1 attempts: down"},
        // A wait of 0 is one second.
        {2, 0, 5, 2, 1, "Doing it::Comp failed after 2 attempts: down"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.failure + " after " + std::to_string(test.failures));
        // Without the resets the second row would start at call 2, fail only once and sleep 2
        // seconds instead of 4.
        m_calls = 0;
        m_slept = std::chrono::seconds(0);
        taken();
        EXPECT_EQ(failureOf(test.attempts, test.wait, test.failures), test.failure);
        EXPECT_EQ(m_calls, test.calls);
        EXPECT_EQ(m_slept.count(), test.slept);
    }
}

TEST_F(ExecuteWithRetryTest, LogsEarlyAttemptsAtInfoAndTheLastAtWarning)
{
    failureOf(3, 1, 5);
    const auto log = taken();
    EXPECT_THAT(log, HasSubstr("INFO: [Comp] Doing it - Attempt 1/3: down"));
    EXPECT_THAT(log, HasSubstr("INFO: [Comp] Doing it - Attempt 2/3: down"));
    EXPECT_THAT(log, HasSubstr("WARNING: [Comp] Doing it - Attempt 3/3: down"));
}

TEST_F(ExecuteWithRetryTest, StopEndsBeforeAnAttemptOrDuringTheWait)
{
    m_stop = true;
    EXPECT_EQ(failureOf(3, 5, 0), "Doing it::Comp aborted before attempt 1");
    EXPECT_EQ(m_calls, 0);

    // The aborted run neither called nor slept, so only the flag needs resetting.
    m_stop = false;
    m_stopAfterSleeps = 2;
    EXPECT_EQ(failureOf(3, 5, 5), "Doing it::Comp aborted during retry wait (attempt 1)");
    EXPECT_EQ(m_calls, 1);
    // The wait of 5 seconds is handed over in slices of one second, which is why a stop takes
    // effect after 2.
    EXPECT_EQ(m_slept.count(), 2);
}

TEST_F(ExecuteWithRetryTest, OtherExceptionsPassThroughAtOnce)
{
    int calls = 0;
    EXPECT_THROW(base::utils::executeWithRetry("Comp", "Doing it", 3, 1, m_stop,
                                               [&]() -> int
                                               {
                                                   ++calls;
                                                   // An int is outside the std::exception family; a
                                                   // retry would show as more than one call.
                                                   throw 42;
                                               }),
                 int);
    EXPECT_EQ(calls, 1);
}

TEST(LockWeakPtrTest, NamesTheResourceThatIsGone)
{
    auto value = std::make_shared<int>(3);
    std::weak_ptr<int> weak = value;
    EXPECT_EQ(*base::utils::lockWeakPtr(weak, "Thing"), 3);
    // This was the only owner, so the weak pointer expires here.
    value.reset();
    try
    {
        base::utils::lockWeakPtr(weak, "Thing");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Thing resource is not available");
    }
}
} // namespace
