// Tests of OwnerIdentity: its text, a child's start time from /proc, owner classes.
#include <job_registry/ownerIdentity.hpp>

#include <unistd.h>

#include <gtest/gtest.h>

#include "sleepingChild.hpp"

using namespace job_registry::execution;
using job_registry::test::SleepingChild;

// The text form is pid, start time and worker number, the last with a "w" in front. Parsing and
// printing must be exact inverses for valid owners, because the text is what a claim is later
// judged by.
TEST(OwnerIdentity, TextFormRoundTrips)
{
    const OwnerIdentity identity {4242, 987654, 3};
    EXPECT_EQ(identity.toString(), "4242:987654:w3");
    const auto parsed = parseOwner("4242:987654:w3");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->pid, 4242);
    EXPECT_EQ(parsed->startTime, 987654U);
    EXPECT_EQ(parsed->worker, 3);
    EXPECT_EQ(parsed->toString(), "4242:987654:w3");
    // Printing does not validate, so negative numbers come out as they are.
    EXPECT_EQ((OwnerIdentity {-1, 0, -2}).toString(), "-1:0:w-2");

    // Each text lacks a part, has a wrong worker prefix or holds a bad number. The last pid does
    // not fit a 32-bit int and must be refused, not wrapped.
    for (const auto* text : {"12:34:w", "12:34:x1", "12:34", ":34:w1", "12::w1", "ab:34:w1", "", "12:", "99999999999:1:w1"})
    {
        EXPECT_FALSE(parseOwner(text).has_value()) << text;
    }
    // Text after the worker number is ignored.
    EXPECT_EQ(parseOwner("12:34:w1:extra")->worker, 1);
}

// In /proc/<pid>/stat the process name stands in parentheses before the start time and may itself
// hold spaces or parentheses, so a plain split on spaces could read the wrong field.
TEST(OwnerIdentity, StartTimeOfAChildWithAnAwkwardName)
{
    SleepingChild child;
    ASSERT_GT(child.startTime(), 0U);
    EXPECT_EQ(processStartTime(child.pid()), child.startTime());
    // Zero stands for a start time that could not be read.
    EXPECT_EQ(processStartTime(-5), 0U);
    EXPECT_EQ(selfIdentity(4).worker, 4);
    EXPECT_EQ(selfIdentity(4).startTime, processStartTime(static_cast<int>(::getpid())));
}

TEST(OwnerIdentity, ClassifyOwners)
{
    const auto self = selfIdentity(0);
    SleepingChild alive;
    SleepingChild dead;
    // Both texts are built while the child still runs, as its pid and start time belong to a live
    // process.
    const auto deadOwner = OwnerIdentity {dead.pid(), dead.startTime(), 0}.toString();
    const auto deadPidUnknownStart = OwnerIdentity {dead.pid(), 0, 0}.toString();
    dead.stop();

    // The worker number plays no part, so worker 7 of this process is still Self. The same pid
    // with a start time one lower is Dead: it belonged to an earlier process.
    const std::vector<std::pair<std::string, OwnerClass>> cases {
        {OwnerIdentity {self.pid, self.startTime, 7}.toString(), OwnerClass::Self},
        {OwnerIdentity {self.pid, self.startTime - 1, 0}.toString(), OwnerClass::Dead},
        {OwnerIdentity {alive.pid(), alive.startTime(), 1}.toString(), OwnerClass::Alive},
        {deadOwner, OwnerClass::Dead},
        // An unknown start time counts only while the pid exists.
        {OwnerIdentity {alive.pid(), 0, 1}.toString(), OwnerClass::Alive},
        {deadPidUnknownStart, OwnerClass::Dead},
        {"0:0:w0", OwnerClass::Dead},
        {"garbage", OwnerClass::Malformed},
    };
    for (const auto& [owner, expected] : cases)
    {
        EXPECT_EQ(classifyOwner(owner, self), expected) << owner;
    }
}

TEST(OwnerIdentity, StaleClaimRule)
{
    const auto self = selfIdentity(0);
    const auto own = OwnerIdentity {self.pid, self.startTime, 2}.toString();
    SleepingChild alive;
    const auto other = OwnerIdentity {alive.pid(), alive.startTime(), 0}.toString();
    struct Case
    {
        std::string owner;
        std::string running;
        std::int64_t age;
        bool expected;
    };
    // Age must exceed the grace of 30, so 31 is reclaimable and 30 is not. A claim whose task the
    // worker is running is kept at any age, as is one held by another live process. A malformed
    // owner is reclaimed at age 0.
    const std::vector<Case> cases {
        {own, "another", 31, true}, {own, "another", 30, false}, {own, "", 31, true},
        {own, "task", 100000, false}, {other, "", 100000, false}, {"bad", "", 0, true},
    };
    for (const auto& c : cases)
    {
        // The claim is made at 1000 and judged at 1000 plus the age, with 30 as the grace.
        const ReclaimQuery query {c.owner, "task", c.running, 1000, 1000 + c.age, 30};
        EXPECT_EQ(isReclaimable(query, self), c.expected) << c.owner << " " << c.running << " " << c.age;
    }
}
