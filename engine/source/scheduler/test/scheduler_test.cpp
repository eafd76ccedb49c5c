// Tests of the scheduler on a fake clock: refusals, due order, intervals, far-off tasks,
// throwing tasks, removal while running, stale entries and nice values.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <scheduler/scheduler.hpp>

using namespace scheduler;
using namespace std::chrono_literals;

namespace
{
// Monotonic time that moves only when the test says so.
class FakeClock
{
public:
    SchedulerTiming timing()
    {
        // The closure keeps a pointer to this clock, so the clock must outlive the scheduler using
        // it. Moving the clock notifies nobody; the 1 ms maximum wait is what makes sleeping
        // workers notice.
        return {[this] { return m_now.load(); }, 1ms};
    }
    void advance(std::chrono::seconds by) { m_now += std::chrono::nanoseconds(by).count(); }

private:
    // Starts at one hour, not zero, so the zero time point that scheduleTaskFirst() assigns lies
    // in the past.
    std::atomic<int64_t> m_now {std::chrono::nanoseconds(1h).count()};
};

// Polls in real time, independent of the fake clock, and gives up after about two seconds so that
// a missing event fails the test instead of hanging it.
template<typename Predicate>
bool eventually(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A gate that tasks wait on until the test opens it.
class Gate
{
public:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        // Counts arrivals and is never lowered, so a test can tell that a task has reached the
        // gate and is occupying its worker.
        ++m_waiting;
        m_cv.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            // The gate stays open: later arrivals pass straight through.
            m_open = true;
        }
        m_cv.notify_all();
    }
    int waiting()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open {false};
    int m_waiting {0};
};

class Record
{
public:
    void add(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        m_names.push_back(name);
    }
    std::vector<std::string> names()
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so the test can compare it while workers go on
        // adding names.
        return m_names;
    }
    std::size_t size() { return names().size(); }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_names;
};

TaskConfig oneTime(std::function<void()> body)
{
    // The interval keeps its default, which the tests rely on to mean a single run.
    TaskConfig config;
    config.taskFunction = std::move(body);
    return config;
}

TaskConfig recurring(int64_t interval, bool runImmediately, std::function<void()> body)
{
    TaskConfig config;
    config.interval = interval;
    config.runImmediately = runImmediately;
    config.taskFunction = std::move(body);
    return config;
}

class SchedulerTest : public ::testing::Test
{
protected:
    // Declared before the scheduler, whose workers may still touch it while stopping.
    FakeClock clock;
    Record record;
    // Two workers, so a test can park one or both and still control what runs.
    Scheduler scheduler {2, clock.timing()};

    std::function<void()> recordAs(const std::string& name)
    {
        return [this, name] { record.add(name); };
    }
};
} // namespace

TEST(SchedulerThreads, AtLeastTwoWorkers)
{
    // Requests of 0 and 1 are both raised to two. These schedulers are never started, so their
    // destruction has no threads to join.
    EXPECT_EQ(Scheduler(0).getThreadCount(), 2U);
    EXPECT_EQ(Scheduler(1).getThreadCount(), 2U);
    EXPECT_EQ(Scheduler(3).getThreadCount(), 3U);
}

TEST_F(SchedulerTest, RefusesEmptyFunctionAndDuplicateNames)
{
    EXPECT_THROW(scheduler.scheduleTask("t", TaskConfig {}), std::invalid_argument);
    // The same name is accepted now, which shows that the refused call above registered nothing.
    scheduler.scheduleTask("t", oneTime([] {}));
    try
    {
        scheduler.scheduleTask("t", oneTime([] {}));
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Task with name 't' already exists");
    }
    EXPECT_EQ(scheduler.getActiveTasksCount(), 1U);
    EXPECT_THROW(scheduler.scheduleTaskFirst("missing"), std::invalid_argument);
}

// Both workers parked on gates, then one freed: the free worker shows the queue order.
TEST_F(SchedulerTest, RunsInDueOrderNewestFirstAndFrontFirst)
{
    Gate hold;
    Gate gate;
    scheduler.start();
    scheduler.scheduleTask("hold", oneTime([&] { hold.wait(); }));
    scheduler.scheduleTask("gate", oneTime([&] { gate.wait(); }));
    // From here no worker is free, so the tasks below pile up in the queue. The clock stands
    // still, so a, b and now share one due time.
    ASSERT_TRUE(eventually([&] { return hold.waiting() == 1 && gate.waiting() == 1; }));

    scheduler.scheduleTask("a", oneTime(recordAs("a")));
    scheduler.scheduleTask("b", oneTime(recordAs("b")));
    scheduler.scheduleTask("late", recurring(100, false, recordAs("late")));
    scheduler.scheduleTask("now", recurring(5, true, recordAs("now")));
    // Equal due times go in newest first, so the queue reads now, b, a, late before this call and
    // late, now, b, a after it.
    scheduler.scheduleTaskFirst("late");

    gate.open();
    ASSERT_TRUE(eventually([&] { return record.size() == 4; }));
    EXPECT_EQ(record.names(), (std::vector<std::string> {"late", "now", "b", "a"}));

    // One-time tasks are gone, recurring ones wait for their interval.
    EXPECT_EQ(scheduler.getActiveTasksCount(), 3U);
    // Only now is due after 5 s; late ran at the same clock time and waits 100 s.
    clock.advance(5s);
    ASSERT_TRUE(eventually([&] { return record.size() == 5; }));
    EXPECT_EQ(record.names().back(), "now");

    // Must come before stop(), which joins the worker still parked on this gate.
    hold.open();
    scheduler.stop();
    EXPECT_EQ(scheduler.getActiveTasksCount(), 0U);
}

TEST_F(SchedulerTest, RecurringIntervalsFollowTheClock)
{
    std::atomic<int> runs {0};
    std::atomic<int> asked {0};
    auto config = recurring(10, false, [&] { ++runs; });
    // First answer 0 keeps the interval, then 30 once, then it throws.
    config.nextIntervalFunction = [&]() -> int64_t
    {
        // The counter goes up before the answer is chosen, so a call that throws is counted too.
        switch (asked++)
        {
            case 0: return 0;
            case 1: return 30;
            default: throw std::runtime_error("no interval");
        }
    };
    scheduler.scheduleTask("r", std::move(config));
    scheduler.start();

    auto expectRunsAfter = [&](std::chrono::seconds step, int expected)
    {
        clock.advance(step);
        // Each run is followed by one question for the next interval, so the number asked reaches
        // the number of runs once the worker is about to reschedule.
        if (expected > runs)
        {
            // The next due time is read right after the next interval is asked for.
            ASSERT_TRUE(eventually([&] { return asked == expected; }));
        }
        // Gives the worker time to read the clock and queue the task before the next step, and
        // gives an unwanted extra run time to show up.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(runs, expected);
    };
    // With the steps below, the runs fall at 10, 20, 50 and 60 s after scheduling.
    expectRunsAfter(9s, 0);
    expectRunsAfter(1s, 1);  // +10: first run one interval after scheduling
    expectRunsAfter(9s, 1);
    expectRunsAfter(1s, 2);  // 0 keeps the regular interval
    expectRunsAfter(29s, 2);
    expectRunsAfter(1s, 3);  // 30 applied once
    expectRunsAfter(10s, 4); // a throwing next-interval falls back to the interval
}

// Intervals past what the clock can count are due at its end, not at once.
TEST_F(SchedulerTest, CenturiesAwayNeverRun)
{
    std::atomic<int> far {0};
    std::atomic<int> later {0};
    std::atomic<int> near {0};
    // 10'000'000'000 s is 1e19 ns, above the signed 64-bit limit of about 9.2e18, so the
    // multiplication overflows and the due time becomes the clock's last point.
    scheduler.scheduleTask("far", recurring(10'000'000'000, false, [&] { ++far; }));
    auto config = recurring(1, true, [&] { ++later; });
    // Takes the same overflow path through reschedule(), after a normal first run.
    config.nextIntervalFunction = [] { return INT64_MAX; };
    scheduler.scheduleTask("later", std::move(config));
    scheduler.scheduleTask("near", recurring(1, false, [&] { ++near; }));
    scheduler.start();

    ASSERT_TRUE(eventually([&] { return later == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return near == 1; }));
    // A jump over 3600 intervals gives one more run, not 3600, because the next due time is
    // counted from the clock after the run.
    clock.advance(3600s);
    ASSERT_TRUE(eventually([&] { return near == 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(far, 0);
    EXPECT_EQ(later, 1);
}

TEST_F(SchedulerTest, ThrowingTasksLeaveWorkersAlive)
{
    std::atomic<int> runs {0};
    scheduler.scheduleTask("std", oneTime([] { throw std::runtime_error("boom"); }));
    // An int is not a std::exception, so this one reaches the catch-all handler.
    scheduler.scheduleTask("other", oneTime([] { throw 42; }));
    scheduler.scheduleTask("again", recurring(1, true, [&] { ++runs; throw std::logic_error("again"); }));
    scheduler.start();
    ASSERT_TRUE(eventually([&] { return runs == 1; }));
    // Keeps running on its schedule after each throw.
    ASSERT_TRUE(eventually(
        [&]
        {
            // Time moves inside the polling, since each next due time is set only after the
            // previous run has ended.
            clock.advance(1s);
            return runs >= 4;
        }));
    scheduler.scheduleTask("after", oneTime(recordAs("after")));
    ASSERT_TRUE(eventually([&] { return record.size() == 1; }));
    EXPECT_EQ(scheduler.getActiveTasksCount(), 1U);
}

TEST_F(SchedulerTest, RemoveWhileRunningStopsRescheduling)
{
    Gate gate;
    std::atomic<int> runs {0};
    scheduler.scheduleTask("r", recurring(1, true, [&] { ++runs; gate.wait(); }));
    scheduler.start();
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }));

    // Mid-execution: reprioritising changes nothing, removing lets the run finish.
    EXPECT_NO_THROW(scheduler.scheduleTaskFirst("r"));
    // The run is still held at the gate. When it ends, the worker finds no registration for it and
    // does not queue it again.
    scheduler.removeTask("r");
    scheduler.removeTask("never-there");
    gate.open();
    // Three steps of one interval each: a task still scheduled would have run again.
    for (int i = 0; i < 3; ++i)
    {
        clock.advance(1s);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(scheduler.getActiveTasksCount(), 0U);
}

TEST_F(SchedulerTest, StaleEntryOfRemovedTaskNeverRunsTheOldFunction)
{
    std::atomic<int> oldRuns {0};
    std::atomic<int> newRuns {0};
    scheduler.scheduleTask("t", recurring(10, false, [&] { ++oldRuns; }));
    // The old entry stays in the queue, due at +10 s, while its name is given to a new task.
    scheduler.removeTask("t");
    scheduler.scheduleTask("t", recurring(10, false, [&] { ++newRuns; }));
    // Moves the new task's entry, so its first run needs no clock movement.
    scheduler.scheduleTaskFirst("t");
    scheduler.start();

    ASSERT_TRUE(eventually([&] { return newRuns == 1; }));
    clock.advance(10s);
    ASSERT_TRUE(eventually([&] { return newRuns == 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(oldRuns, 0);
    EXPECT_EQ(scheduler.getActiveTasksCount(), 1U);
}

TEST_F(SchedulerTest, OneTimeRunKeepsNewerRegistrationOfItsName)
{
    Gate gate;
    std::atomic<int> newRuns {0};
    scheduler.scheduleTask("u", oneTime([&] { gate.wait(); }));
    scheduler.start();
    ASSERT_TRUE(eventually([&] { return gate.waiting() == 1; }));

    scheduler.removeTask("u");
    // Takes over the name while the first task is still running.
    scheduler.scheduleTask("u", recurring(100, false, [&] { ++newRuns; }));
    gate.open();
    ASSERT_TRUE(eventually([&] { return scheduler.getActiveTasksCount() == 1; }));
    // The count is 1 both before and after the old run ends, so this pause gives that run time to
    // finish its clean-up before the count is checked again.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(scheduler.getActiveTasksCount(), 1U);

    clock.advance(100s);
    ASSERT_TRUE(eventually([&] { return newRuns == 1; }));

    // The name of a finished one-time task is free again.
    scheduler.scheduleTask("once", oneTime(recordAs("once")));
    ASSERT_TRUE(eventually([&] { return record.size() == 1; }));
    // The body records its name before the worker erases the registration, so the test waits for
    // the count to drop before reusing the name.
    ASSERT_TRUE(eventually([&] { return scheduler.getActiveTasksCount() == 1; }));
    EXPECT_NO_THROW(scheduler.scheduleTask("once", oneTime([] {})));
}

TEST_F(SchedulerTest, TaskRunsAtItsNiceValue)
{
    // -100 lies outside the nice range of -20..19, so it can only mean that the task has not run
    // yet.
    std::atomic<int> seen {-100};
    // Read inside the task, because on Linux the call with 0 reports the calling thread's own
    // value.
    auto config = oneTime([&] { seen = getpriority(PRIO_PROCESS, 0); });
    // A higher nice value lowers the priority, which needs no special privilege.
    config.cpuPriority = 25; // clamped to 19
    scheduler.scheduleTask("nice", std::move(config));
    scheduler.start();
    ASSERT_TRUE(eventually([&] { return seen != -100; }));
    EXPECT_EQ(seen, 19);
}
