// Tests of the engine's metrics: concurrent updates, sharded counts, kind clashes, disabled
// metrics, pull values, clearing and the singleton registry.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fastmetrics/manager.hpp>
#include <fastmetrics/shardedCount.hpp>
#include <fastmetrics/singletonRegistry.hpp>

using namespace fastmetrics;

// The tests work on a local Manager or ShardedCount each, so they share no metrics; the singleton
// test alone touches process-wide state. Concurrent tests join their workers before reading, which
// makes the exact totals valid. Values are checked both as the raw get and as value, which differ
// once a metric is disabled.
TEST(MetricsManager, ConcurrentUpdatesAddUp)
{
    Manager manager;
    constexpr int threads = 8;
    constexpr int adds = 20000;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
    {
        workers.emplace_back(
            [&]
            {
                // Every thread asks by name: all must get the same counter and gauge.
                auto counter = manager.getCounter("router.events");
                auto gauge = manager.getGaugeInt("router.queue.size");
                for (int n = 0; n < adds; ++n)
                {
                    counter->add(2);
                    gauge->add(3);
                    gauge->sub(1);
                }
            });
    }
    for (auto& worker : workers)
    {
        worker.join();
    }
    EXPECT_EQ(manager.size(), 2U);
    // 8 threads times 20000 rounds times 2 is 320000; the gauge reaches the same figure because
    // each round adds 3 and takes 1 away.
    EXPECT_EQ(manager.getCounter("router.events")->get(), uint64_t {threads} * adds * 2);
    EXPECT_EQ(manager.getGaugeInt("router.queue.size")->get(), int64_t {threads} * adds * 2);
    EXPECT_DOUBLE_EQ(manager.getMetric("router.events")->value(), threads * adds * 2.0);
}

// More threads than the count has lines: those that share one lose nothing.
TEST(ShardedCount, SumsTheAddsOfMoreThreadsThanItHasLines)
{
    ShardedCount count;
    constexpr int threads = 100;
    constexpr int adds = 1000;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
    {
        workers.emplace_back(
            [&count, i]
            {
                for (int n = 0; n < adds; ++n)
                {
                    // Threads add 1, 2 or 3 by index: 34, 33 and 33 of them, so a round sums to
                    // 199 and the total is 199000.
                    count.add(static_cast<uint64_t>(i % 3 + 1));
                }
            });
    }
    for (auto& worker : workers)
    {
        worker.join();
    }
    uint64_t expected = 0;
    for (int i = 0; i < threads; ++i)
    {
        expected += static_cast<uint64_t>(i % 3 + 1) * adds;
    }
    EXPECT_EQ(count.sum(), expected);
    // Exact here because the workers have been joined; a reset racing with adds could leave some
    // of them behind.
    count.reset();
    EXPECT_EQ(count.sum(), 0U);
    count.add(5);
    EXPECT_EQ(count.sum(), 5U);
}

TEST(MetricsManager, KindClashIsRefusedAndNamesStayUnique)
{
    Manager manager;
    auto counter = manager.getCounter("space.main.events.discarded");
    EXPECT_EQ(manager.getCounter("space.main.events.discarded"), counter);
    try
    {
        manager.getGaugeInt("space.main.events.discarded");
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "Metric 'space.main.events.discarded' already exists with a different type");
    }

    // The std::function type is spelled out because a bare lambda returning double converts to
    // both overloads' parameters and the call would be ambiguous.
    manager.registerPullMetric("pulled", std::function<double()>([] { return 1.5; }));
    EXPECT_THROW(manager.getCounter("pulled"), std::invalid_argument);
    // A pull registration under a used name keeps the first metric.
    manager.registerPullMetric("pulled", std::function<uint64_t()>([] { return 7U; }));
    manager.registerPullMetric("space.main.events.discarded", std::function<uint64_t()>([] { return 7U; }));
    EXPECT_DOUBLE_EQ(manager.getMetric("pulled")->value(), 1.5);
    EXPECT_EQ(manager.getMetric("space.main.events.discarded")->type(), MetricType::Counter);
    // Neither the refused gauge nor the ignored pull registrations left an entry.
    EXPECT_EQ(manager.size(), 2U);
    EXPECT_FALSE(manager.exists("other"));
    EXPECT_EQ(manager.getMetric("other"), nullptr);
}

TEST(MetricsManager, DisabledMetricsIgnoreUpdatesAndReadZero)
{
    Manager manager;
    auto gauge = manager.getGaugeInt("gauge");
    gauge->set(5);
    gauge->disable();
    gauge->set(9);
    gauge->add(1);
    gauge->sub(1);
    // The raw number survives disabling, while value reports zero until the metric is enabled
    // again.
    EXPECT_EQ(gauge->get(), 5);
    EXPECT_DOUBLE_EQ(gauge->value(), 0.0);
    // Reset takes effect even on a disabled gauge, unlike set, add and sub.
    gauge->reset();
    EXPECT_EQ(gauge->get(), 0);

    // The manager-wide switch decides the state of later metrics too.
    manager.disable();
    auto counter = manager.getCounter("late");
    counter->add(4);
    EXPECT_FALSE(counter->isEnabled());
    EXPECT_EQ(counter->get(), 0U);
    EXPECT_DOUBLE_EQ(counter->value(), 0.0);
    manager.registerPullMetric("pull", std::function<double()>([] { return 2.0; }));
    EXPECT_DOUBLE_EQ(manager.getMetric("pull")->value(), 0.0);

    manager.enable();
    // Only this add counts: the 4 added while disabled was dropped, not held back, so the value is
    // 4 and not 8.
    counter->add(4);
    EXPECT_DOUBLE_EQ(counter->value(), 4.0);
    // The manager-wide switch also overrides the gauge's own earlier disable.
    EXPECT_TRUE(gauge->isEnabled());
    EXPECT_DOUBLE_EQ(manager.getMetric("pull")->value(), 2.0);
}

TEST(MetricsManager, PullMetricValues)
{
    Manager manager;
    // Throws an int, so catching std::exception alone would not be enough to read this metric as
    // zero.
    manager.registerPullMetric("throws", std::function<double()>([]() -> double { throw 1; }));
    manager.registerPullMetric("empty", std::function<uint64_t()> {});
    manager.registerPullMetric("big", std::function<uint64_t()>([] { return UINT64_MAX; }));
    EXPECT_DOUBLE_EQ(manager.getMetric("throws")->value(), 0.0);
    EXPECT_DOUBLE_EQ(manager.getMetric("empty")->value(), 0.0);
    // UINT64_MAX has no exact double; it and the literal both round to 2 to the power 64, so they
    // compare equal.
    EXPECT_DOUBLE_EQ(manager.getMetric("big")->value(), 18446744073709551615.0);
    // A pull metric keeps no number of its own, so reset leaves the next read unchanged.
    manager.getMetric("big")->reset();
    EXPECT_DOUBLE_EQ(manager.getMetric("big")->value(), 18446744073709551615.0);
    EXPECT_EQ(manager.getMetric("big")->type(), MetricType::Pull);
}

TEST(MetricsManager, ClearDropsOnlyTheRegistry)
{
    Manager manager;
    auto counter = manager.getCounter("a");
    manager.getGaugeInt("b");
    auto names = manager.getAllNames();
    // Sorted first so that the check does not depend on the order in which names are returned.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"a", "b"}));

    manager.clear();
    EXPECT_EQ(manager.size(), 0U);
    EXPECT_TRUE(manager.getAllNames().empty());
    // The held counter outlives the clear and still counts, but the name now leads to a different
    // object.
    counter->add(3);
    EXPECT_EQ(counter->get(), 3U);
    EXPECT_NE(manager.getCounter("a"), counter);
}

TEST(MetricsSingleton, RegisteredOnceAndFound)
{
    try
    {
        // This has to run before the registration below: the registry is static and offers no
        // removal, so the empty state cannot be brought back later in the process.
        base::SingletonManagerRegistry::instance<IManager>();
        FAIL();
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "No manager registered for this type.");
    }
    base::PtrSingleton<IManager, Manager>::registerInstance();
    auto* manager = base::SingletonManagerRegistry::instance<IManager>();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->isEnabled());
    EXPECT_EQ(manager->size(), 0U);
    // Marks this instance, so the last check can tell that the refused registration did not
    // replace it.
    manager->getCounter("kept");

    try
    {
        // A second Manager is built before the registry refuses it, and is destroyed as the
        // exception leaves.
        base::PtrSingleton<IManager, Manager>::registerInstance();
        FAIL();
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "Manager already registered for this type.");
    }
    EXPECT_EQ(base::SingletonManagerRegistry::instance<IManager>(), manager);
    EXPECT_TRUE(manager->exists("kept"));
}
