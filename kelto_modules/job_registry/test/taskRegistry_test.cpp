// Tests of TaskRegistry's construction and lookups, and of the retry policy's ladders.
#include <job_registry/taskRegistry.hpp>

#include <gtest/gtest.h>

using namespace job_registry;
using namespace job_registry::registry;

namespace
{
// Gives the descriptors a non-null handler, which the registry demands. The tests here never run
// it; they look at construction, lookups and retry arithmetic.
class NoopHandler : public IHandler
{
public:
    HandlerResult run(const ClaimedTask&, const StopToken&) override { return {}; }
};

// Builds a descriptor that passes every construction check, so a test can spoil a single field and
// know which check answered. An empty group is left for the registry to fill in.
TaskTypeDescriptor type(std::string name, std::string group = "", int concurrency = 1)
{
    TaskTypeDescriptor descriptor;
    descriptor.name = std::move(name);
    descriptor.group = std::move(group);
    descriptor.concurrency = concurrency;
    descriptor.watchdogBudget = 60;
    descriptor.handler = std::make_shared<NoopHandler>();
    return descriptor;
}

// In order: 8 attempts, 48 deferrals, a backoff base of 30, a cap of 900 for both ladders and a
// deferral base of 5. The expected numbers below are worked out from these values, so changing one
// means recalculating them.
const RetryPolicy DEFAULTS {8, 48, 30, 900, 5};

// Returns the message of the refusal, or an empty string if construction succeeds. Exceptions of
// another type are not caught and fail the test.
std::string constructionError(std::vector<TaskTypeDescriptor> descriptors)
{
    try
    {
        TaskRegistry registry(DEFAULTS, std::move(descriptors));
    }
    catch (const std::invalid_argument& e)
    {
        return e.what();
    }
    return "";
}
} // namespace

TEST(TaskRegistry, ConstructionErrors)
{
    auto withoutHandler = type("a");
    withoutHandler.handler.reset();
    auto noBudget = type("b");
    noBudget.watchdogBudget = 0;
    // The second row fixes the order of checks: its third descriptor is both a duplicate of "a"
    // and without a handler, and the duplicate is reported. For groups, the caps appear in the
    // order of registration, 4 and then 2, while equal caps in one group are accepted.
    const std::vector<std::pair<std::vector<TaskTypeDescriptor>, std::string>> cases {
        {{type("")}, "task type registered with an empty name"},
        {{type("a"), type("b"), withoutHandler}, "task type 'a' registered twice"},
        {{withoutHandler}, "task type 'a' has no handler"},
        {{type("a", "", 0)},
         "task type 'a' has a concurrency cap below one, which would make it unrunnable while its rows accumulate "
         "forever"},
        {{noBudget}, "task type 'b' has no watchdog budget; the stall predicate would then fire on healthy work"},
        {{type("a", "g", 4), type("b", "g", 2)},
         "concurrency group 'g' is declared with two different caps (4 and 2); there is no defensible way to "
         "resolve that"},
        {{type("a", "g", 3), type("b", "g", 3)}, ""},
    };
    for (const auto& [descriptors, expected] : cases)
    {
        EXPECT_EQ(constructionError(descriptors), expected);
    }
}

TEST(TaskRegistry, LookupAndGroups)
{
    const TaskRegistry registry(DEFAULTS, {type("solo", "", 2), type("x", "shared", 3), type("y", "shared", 3)});
    EXPECT_EQ(registry.typeNames(), (std::vector<std::string> {"solo", "x", "y"}));
    ASSERT_NE(registry.find("solo"), nullptr);
    // A type registered without a group becomes a group of its own, named after itself.
    EXPECT_EQ(registry.find("solo")->group, "solo");
    EXPECT_EQ(registry.find("Solo"), nullptr);
    // Two types in "shared" give one entry with the cap 3, not a sum of 6, because the cap belongs
    // to the group.
    EXPECT_EQ(registry.groupCaps(), (std::map<std::string, std::int32_t, std::less<>> {{"shared", 3}, {"solo", 2}}));
}

TEST(RetryPolicy, Ladders)
{
    // The base is doubled once per step and held at the cap: 30 * 2 = 60 after one step, while 30
    // * 32 = 960 after five becomes 900. A base of 0 gives the cap, and a negative cap gives 0. A
    // million steps must end at the cap without overflowing.
    const std::vector<std::tuple<int, std::int64_t, std::int64_t, std::int64_t>> ladders {
        {0, 30, 900, 30}, {1, 30, 900, 60}, {5, 30, 900, 900}, {5, 900, 900, 900}, {3, 1000, 900, 900},
        {3, 0, 900, 900}, {3, 0, -5, 0},    {1000000, 1, std::numeric_limits<std::int64_t>::max() / 2,
                                             std::numeric_limits<std::int64_t>::max() / 2}};
    for (const auto& [steps, base, cap, expected] : ladders)
    {
        EXPECT_EQ(ladder(steps, base, cap), expected) << steps << " " << base << " " << cap;
    }
    // Attempts 0 and 1 both wait the base of 30, and doubling starts at attempt 2. Attempt 6 would
    // be 30 * 32 = 960 and is capped at 900.
    const std::vector<std::int64_t> backoffs {30, 30, 60, 120, 240, 480, 900, 900};
    for (int attempt = 0; attempt < static_cast<int>(backoffs.size()); ++attempt)
    {
        EXPECT_EQ(backoffFor(attempt, DEFAULTS), backoffs[attempt]) << attempt;
    }
    // Deferrals climb in the same way from 5: count 8 gives 5 * 128 = 640, and count 9 would give
    // 1280 and is capped at 900.
    const std::vector<std::int64_t> defers {5, 5, 10, 20, 40, 80, 160, 320, 640, 900, 900};
    for (int count = 0; count < static_cast<int>(defers.size()); ++count)
    {
        EXPECT_EQ(deferDelayFor(count, DEFAULTS), defers[count]) << count;
    }
}

TEST(RetryPolicy, ApplyResult)
{
    auto unlimited = type("u");
    // A limit of 0 means no limit, so attempt 501 is still retried, at the capped delay.
    unlimited.maxAttempts = 0;
    auto retriesTerminal = type("r");
    retriesTerminal.terminalIsFinal = false;
    const auto standard = type("s");
    struct Case
    {
        const char* name;
        // Held by reference, so a descriptor must be a named local that outlives the table; a
        // temporary would dangle.
        const TaskTypeDescriptor& descriptor;
        Outcome outcome;
        int attempts;
        int defers;
        RetryDecision expected;
    };
    const std::int64_t now = 1000;
    // Failures raise the attempts and clear the deferrals: a retried Terminal goes from 2 to 3
    // attempts and waits 30 * 4 = 120, and 7 + 1 = 8 reaches the limit. Deferrals leave the
    // attempts alone: 47 + 1 = 48 dead-letters, and 3 + 1 = 4 waits 5 * 8 = 40. Incomplete clears
    // the deferrals and is due at once, while an unknown outcome changes neither count.
    const std::vector<Case> cases {
        {"ok completes", standard, Outcome::Ok, 2, 3, {TaskStatus::Completed, true, 2, 3, now}},
        {"terminal fails", standard, Outcome::Terminal, 2, 3, {TaskStatus::Failed, true, 2, 3, now}},
        {"terminal retried", retriesTerminal, Outcome::Terminal, 2, 3, {TaskStatus::Pending, false, 3, 0, now + 120}},
        {"eighth attempt dead-letters", standard, Outcome::Retryable, 7, 1, {TaskStatus::DeadLetter, true, 8, 0, now}},
        {"timeout retried", standard, Outcome::Timeout, 0, 5, {TaskStatus::Pending, false, 1, 0, now + 30}},
        {"unlimited settles at the cap", unlimited, Outcome::Retryable, 500, 0,
         {TaskStatus::Pending, false, 501, 0, now + 900}},
        {"deferral limit", standard, Outcome::NotReady, 4, 47, {TaskStatus::DeadLetter, true, 4, 48, now}},
        {"deferral ladder", standard, Outcome::Busy, 4, 3, {TaskStatus::Pending, false, 4, 4, now + 40}},
        {"incomplete ready now", standard, Outcome::Incomplete, 4, 9, {TaskStatus::Pending, false, 4, 0, now}},
        {"unknown outcome", standard, static_cast<Outcome>(42), 4, 9, {TaskStatus::Pending, false, 4, 9, now}},
    };
    for (const auto& c : cases)
    {
        const auto decision = applyResult(c.descriptor, DEFAULTS, c.outcome, c.attempts, c.defers, now);
        EXPECT_EQ(decision.status, c.expected.status) << c.name;
        EXPECT_EQ(decision.isFinal, c.expected.isFinal) << c.name;
        EXPECT_EQ(decision.attempts, c.expected.attempts) << c.name;
        EXPECT_EQ(decision.deferCount, c.expected.deferCount) << c.name;
        EXPECT_EQ(decision.nextAttemptAt, c.expected.nextAttemptAt) << c.name;
    }
    auto own = type("own");
    // A type's own limit takes precedence over the default of 8. With a limit of 1, the first
    // failure already dead-letters.
    own.maxAttempts = 1;
    EXPECT_EQ(effectiveMaxAttempts(own, DEFAULTS), 1);
    EXPECT_EQ(effectiveMaxAttempts(standard, DEFAULTS), 8);
    EXPECT_EQ(effectiveMaxDefer(standard, DEFAULTS), 48);
    EXPECT_EQ(applyResult(own, DEFAULTS, Outcome::Retryable, 0, 0, now).status, TaskStatus::DeadLetter);
}

TEST(RetryPolicy, ClassifyTransportResult)
{
    struct Case
    {
        TransportResult result;
        bool clientErrorsTerminal;
        Outcome outcome;
        std::string detail;
    };
    // The flag decides just the 404 rows. A body's "retryable" overrides it if it is a JSON
    // boolean, not the string "true". 409 gives Busy, and 408 and 429 stay retryable even with the
    // flag set. An "error" that is absent, not a string or in an unparsable body reads as "no
    // detail".
    const std::vector<Case> cases {
        {{0, 0, 204, ""}, true, Outcome::Ok, ""},
        {{-1, 0, 0, ""}, true, Outcome::Terminal, "request was never sent (dispatcher bug)"},
        {{-7, 7, 0, ""}, true, Outcome::NotReady, "consumer not listening"},
        {{-28, 28, 0, ""}, true, Outcome::Timeout, "consumer did not answer before the deadline"},
        {{-6, 6, 0, ""}, true, Outcome::Retryable, "transport error -6"},
        {{404, 0, 404, R"({"error":"no such agent"})"}, true, Outcome::Terminal, "HTTP 404: no such agent"},
        {{404, 0, 404, R"({"error":"no such agent"})"}, false, Outcome::Retryable, "HTTP 404: no such agent"},
        {{404, 0, 404, R"({"retryable":true})"}, true, Outcome::Retryable, "HTTP 404: no detail"},
        {{404, 0, 404, R"({"retryable":"true"})"}, true, Outcome::Terminal, "HTTP 404: no detail"},
        {{409, 0, 409, ""}, true, Outcome::Busy, "consumer busy: no detail"},
        {{503, 0, 503, "oops"}, true, Outcome::Retryable, "HTTP 503: no detail"},
        {{429, 0, 429, R"({"error":7})"}, true, Outcome::Retryable, "HTTP 429: no detail"},
        {{408, 0, 408, ""}, true, Outcome::Retryable, "HTTP 408: no detail"},
        {{302, 0, 302, ""}, true, Outcome::Retryable, "HTTP 302: no detail"},
    };
    for (const auto& c : cases)
    {
        const auto result = classifyTransportResult(c.result, c.clientErrorsTerminal);
        EXPECT_EQ(result.outcome, c.outcome) << c.result.status << " " << c.result.body;
        EXPECT_EQ(result.detail, c.detail) << c.result.status << " " << c.result.body;
    }
}

TEST(RetryPolicy, SweepPeriod)
{
    // The period is a quarter of the window, 900 / 4 = 225, held to the ceiling. 100 / 4 = 25 is
    // raised to 60, but a window of 30 is shorter than that floor and gives 30. Windows of zero or
    // less give 0.
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> cases {
        {900, 300, 225}, {1200, 300, 300}, {100, 300, 60}, {30, 300, 30}, {0, 300, 0}, {-5, 300, 0}};
    for (const auto& [window, ceiling, expected] : cases)
    {
        EXPECT_EQ(sweepPeriod(window, ceiling), expected) << window;
    }
}
