// Tests of TaskMetrics against the metrics manager: instruments registered once, events.
#include <job_registry/taskMetrics.hpp>

#include <gtest/gtest.h>
#include <metrics/manager.hpp>

using namespace job_registry;
using job_registry::metrics::TaskMetrics;

namespace
{
// Looks an instrument up by name and reads it as a counter. If the cast yields null, the helper
// records a non-fatal failure naming the metric and returns 0, so the caller's own comparison
// still runs and the test goes on.
std::uint64_t counterValue(const kelto::metrics::IManager& manager, const std::string& name)
{
    const auto metric = std::dynamic_pointer_cast<kelto::metrics::ICounter>(manager.get(name));
    EXPECT_NE(metric, nullptr) << name;
    return metric ? metric->get() : 0;
}
} // namespace

TEST(TaskMetrics, RegistersEveryInstrumentOnce)
{
    auto manager = std::make_shared<kelto::metrics::Manager>();
    TaskMetrics metrics(manager, {"a", "b", "a"});
    // The repeated "a" adds nothing: two distinct types give 2 * 15 = 30 instruments, and 4 + 5 =
    // 9 more do not depend on the types, 39 in all. The empty list below leaves just those 9.
    EXPECT_EQ(manager->count(), 2U * 15 + 4 + 5);
    EXPECT_TRUE(manager->exists("job_registry.manager_tasks.created.a.queue_full"));
    EXPECT_TRUE(manager->exists("job_registry.manager_tasks.retired.b.dead_letter"));
    EXPECT_TRUE(manager->exists("job_registry.handler.outcome.a.incomplete"));
    EXPECT_EQ(manager->getMetadata("job_registry.handler.duration").unit, "microseconds");

    auto empty = std::make_shared<kelto::metrics::Manager>();
    TaskMetrics none(empty, {});
    EXPECT_EQ(empty->count(), 9U);
    // The name "unknown" is refused as a task type because events of unregistered types are
    // counted under it, as the next test shows.
    EXPECT_THROW(TaskMetrics(std::make_shared<kelto::metrics::Manager>(), {"unknown"}), std::invalid_argument);
}

TEST(TaskMetrics, EventsReachTheirInstrumentsOrNone)
{
    auto manager = std::make_shared<kelto::metrics::Manager>();
    TaskMetrics metrics(manager, {"vd_scan"});
    metrics.taskCreated("other", CreateResult::QueueFull);
    metrics.taskCreated("vd_scan", CreateResult::Coalesced);
    // The value 9 matches no enumerator. It must not be added to a neighbouring counter, so the
    // coalesced count below stays at 1.
    metrics.taskCreated("vd_scan", static_cast<CreateResult>(9));
    EXPECT_EQ(counterValue(*manager, "job_registry.manager_tasks.created.unknown.queue_full"), 1U);
    EXPECT_EQ(counterValue(*manager, "job_registry.manager_tasks.created.vd_scan.coalesced"), 1U);

    // Pending and Claimed are not final states, yet passing them must be harmless. The completion
    // of the unregistered "other" must not reach the counters of vd_scan, whose completed count
    // stays 0.
    metrics.taskRetired("vd_scan", TaskStatus::Pending);
    metrics.taskRetired("vd_scan", TaskStatus::Claimed);
    metrics.taskRetired("vd_scan", TaskStatus::Superseded);
    metrics.taskRetired("other", TaskStatus::Completed);
    EXPECT_EQ(counterValue(*manager, "job_registry.manager_tasks.retired.vd_scan.superseded"), 1U);
    EXPECT_EQ(counterValue(*manager, "job_registry.manager_tasks.retired.vd_scan.completed"), 0U);

    metrics.handlerRan("other", Outcome::Ok, 1500);
    metrics.handlerRan("vd_scan", Outcome::Busy, 10);
    metrics.handlerRan("vd_scan", static_cast<Outcome>(7), 10);
    const auto duration =
        std::dynamic_pointer_cast<kelto::metrics::IHistogram>(manager->get("job_registry.handler.duration"));
    // All three runs reach the one shared histogram, including the unregistered type and the
    // outcome 7, and the maximum of 1500 comes from the unregistered type.
    EXPECT_EQ(duration->snapshot().count, 3U);
    EXPECT_EQ(duration->snapshot().max, 1500U);
    EXPECT_EQ(counterValue(*manager, "job_registry.handler.outcome.vd_scan.busy"), 1U);
    EXPECT_EQ(counterValue(*manager, "job_registry.handler.outcome.vd_scan.ok"), 0U);

    metrics.agentTaskCreated();
    metrics.agentTasksDelivered(5);
    metrics.tasksReclaimed(2);
    metrics.setBusyWorkers(3);
    EXPECT_EQ(counterValue(*manager, "job_registry.agent_tasks.created"), 1U);
    EXPECT_EQ(counterValue(*manager, "job_registry.agent_tasks.delivered"), 5U);
    EXPECT_EQ(counterValue(*manager, "job_registry.manager_tasks.reclaimed"), 2U);
    EXPECT_EQ(std::dynamic_pointer_cast<kelto::metrics::IGaugeInt>(manager->get("job_registry.executor.busy_workers"))->get(),
              3);

    std::uint64_t sessions = 4;
    // The callback captures sessions by reference and is called when the value is read, so the
    // read gives 6 and not the 4 held at registration. The variable must outlive such reads.
    metrics.registerPull("job_registry.http.live_sessions", [&] { return sessions; }, "Open connections", "connections");
    sessions = 6;
    EXPECT_EQ(manager->get("job_registry.http.live_sessions")->value(), 6.0);
}
