// Tests of the metrics registry: shared metrics and first metadata, refused kinds,
// pulled registrations, unknown names, disabling.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>

#include <metrics/manager.hpp>

using namespace kelto::metrics;

TEST(MetricsManager, GetOrCreateSharesOneMetricAndKeepsFirstMetadata)
{
    Manager registry;
    auto first = registry.getOrCreateCounter("x", "d", "u");
    auto second = registry.getOrCreateCounter("x", "other", "other");
    // Both handles must point to one object; the add through the first is then visible through the
    // second.
    EXPECT_EQ(first.get(), second.get());
    first->add(3);
    EXPECT_EQ(second->get(), 3U);
    EXPECT_EQ(registry.getMetadata("x").description, "d");
    EXPECT_EQ(registry.getMetadata("x").unit, "u");
    EXPECT_EQ(registry.count(), 1U);
}

TEST(MetricsManager, NameOfAnotherKindIsRefused)
{
    Manager registry;
    registry.getOrCreateCounter("x", "", "");
    registry.registerPullMetric("p", [] { return 1UL; }, "", "");

    // The expected message names 'x', so this helper serves only conflicts on that name; the pull
    // metric "p" is tested by exception type alone. FAIL returns from the lambda, not from the
    // test, so the remaining cases still run.
    const auto expectRefused = [](auto&& create)
    {
        try
        {
            create();
            FAIL() << "no exception";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "Metric 'x' already exists with a different type");
        }
    };
    expectRefused([&] { registry.getOrCreateGaugeInt("x", "", ""); });
    expectRefused([&] { registry.getOrCreateHistogram("x", "", ""); });
    EXPECT_THROW(registry.getOrCreateCounter("p", "", ""), std::invalid_argument);
}

TEST(MetricsManager, PullRegistrationUnderTakenNameDoesNothing)
{
    Manager registry;
    registry.getOrCreateCounter("x", "d", "");
    bool called = false;
    // The call must neither throw nor replace anything: the counter's kind and its description "d"
    // are checked below, and the text "new" is dropped.
    registry.registerPullMetric("x", [&] { called = true; return 5UL; }, "new", "new");
    registry.registerPullMetric("p", [] { return 1UL; }, "", "");
    // Integer and double pull metrics share the same names, so this second "p" is ignored too and
    // the value stays 1.0 instead of 2.0.
    registry.registerPullMetricDouble("p", [&] { called = true; return 2.0; }, "", "");

    EXPECT_EQ(registry.get("x")->type(), MetricType::Counter);
    EXPECT_EQ(registry.getMetadata("x").description, "d");
    EXPECT_DOUBLE_EQ(registry.get("p")->value(), 1.0);
    EXPECT_FALSE(called);
}

TEST(MetricsManager, LookupsOfUnknownNamesAndEmptyMetadata)
{
    Manager registry;
    EXPECT_EQ(registry.count(), 0U);
    EXPECT_EQ(registry.get("nope"), nullptr);
    EXPECT_FALSE(registry.exists("nope"));
    registry.getOrCreateGaugeInt("g", "", "");
    EXPECT_TRUE(registry.exists("g"));
    // Nothing was stored for "g", and the lookup answers with empty texts instead of failing.
    EXPECT_TRUE(registry.getMetadata("g").description.empty());
    EXPECT_TRUE(registry.getMetadata("g").unit.empty());
    registry.getOrCreateGaugeInt("only.unit", "", "ms");
    EXPECT_EQ(registry.getMetadata("only.unit").unit, "ms");
}

TEST(MetricsManager, DisableAllFreezesPresentAndLaterMetrics)
{
    Manager registry;
    auto before = registry.getOrCreateCounter("a", "", "");
    before->add(2);
    registry.disableAll();
    EXPECT_FALSE(registry.isEnabled());
    // An add while disabled is lost, not postponed: the count stays 2 here and reaches 3, not 8,
    // after enableAll and one more add.
    before->add(5);
    EXPECT_EQ(before->get(), 2U);
    // While disabled, value() reads 0.0 even though get() still returns the kept count.
    EXPECT_EQ(before->value(), 0.0);

    // The switch also covers metrics created after disableAll, so a late registration cannot start
    // counting by itself.
    auto after = registry.getOrCreateCounter("b", "", "");
    EXPECT_FALSE(after->isEnabled());
    after->add(1);
    EXPECT_EQ(after->get(), 0U);

    registry.enableAll();
    before->add(1);
    after->add(1);
    EXPECT_EQ(before->get(), 3U);
    EXPECT_EQ(after->get(), 1U);
    EXPECT_EQ(before->value(), 3.0);
}

TEST(MetricsManager, ClearDropsEntriesButHandlesLiveOn)
{
    Manager registry;
    auto old = registry.getOrCreateCounter("c", "d", "u");
    registry.clear();
    EXPECT_TRUE(registry.getAllNames().empty());
    EXPECT_TRUE(registry.getMetadata("c").description.empty());
    // The shared pointer keeps the counter alive and usable after the registry has let go of it.
    old->add(4);
    EXPECT_EQ(old->get(), 4U);
    auto fresh = registry.getOrCreateCounter("c", "", "");
    // Since old is still held, its address cannot be reused, so differing pointers prove that a
    // new counter was made.
    EXPECT_NE(fresh.get(), old.get());
    EXPECT_EQ(fresh->get(), 0U);
}

TEST(MetricKinds, CountersAndGaugesWrapAndReset)
{
    Manager registry;
    auto counter = registry.getOrCreateCounter("c", "", "");
    counter->add(std::numeric_limits<uint64_t>::max());
    // Unsigned arithmetic wraps modulo 2^64: the maximum plus 1 is 0, and the remaining 2 give 2.
    counter->add(3);
    EXPECT_EQ(counter->get(), 2U);
    counter->reset();
    EXPECT_EQ(counter->get(), 0U);

    auto gauge = registry.getOrCreateGaugeInt("g", "", "");
    gauge->set(std::numeric_limits<int64_t>::min());
    // One below the smallest signed value wraps to the largest.
    gauge->sub(1);
    EXPECT_EQ(gauge->get(), std::numeric_limits<int64_t>::max());
    gauge->set(-5);
    gauge->add(2);
    EXPECT_EQ(gauge->get(), -3);
    EXPECT_EQ(gauge->value(), -3.0);
    gauge->disable();
    // A set on a disabled gauge is ignored, so -3 remains stored while value() reads 0.0.
    gauge->set(10);
    EXPECT_EQ(gauge->get(), -3);
    EXPECT_EQ(gauge->value(), 0.0);
    EXPECT_EQ(counter->type(), MetricType::Counter);
    EXPECT_EQ(gauge->type(), MetricType::GaugeInt);
}

TEST(MetricKinds, PullMetricReadsItsCallbackEachTimeUnlessItCannot)
{
    Manager registry;
    int calls = 0;
    // The callback counts its own runs, which shows that registration runs it zero times, each
    // enabled read once, and a disabled read not at all.
    registry.registerPullMetric("n", [&] { return static_cast<unsigned long>(++calls); }, "", "");
    // The thrown int is not a std::exception, so catching only that type would let it escape from
    // value(). The expected result is 0.0.
    registry.registerPullMetricDouble("throws", []() -> double { throw 1; }, "", "");
    // Calling an empty std::function throws std::bad_function_call; reading this metric must give
    // 0.0 instead.
    registry.registerPullMetricDouble("empty", std::function<double()> {}, "", "");

    auto n = registry.get("n");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(n->value(), 1.0);
    EXPECT_EQ(n->value(), 2.0);
    n->disable();
    EXPECT_EQ(n->value(), 0.0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(registry.get("throws")->value(), 0.0);
    EXPECT_EQ(registry.get("empty")->value(), 0.0);
    EXPECT_EQ(n->type(), MetricType::Pull);
}

TEST(MetricsManager, PullCallbackMayUseTheRegistry)
{
    Manager registry;
    // The callback calls back into the registry while its own metric is being read. It must not
    // block, and it counts itself, hence 1.
    registry.registerPullMetric("size", [&] { return static_cast<unsigned long>(registry.count()); }, "", "");
    EXPECT_EQ(registry.get("size")->value(), 1.0);
}

TEST(MetricsManager, ConcurrentCreationYieldsOneMetric)
{
    Manager registry;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
    {
        threads.emplace_back(
            [&]
            {
                for (int j = 0; j < 1000; ++j)
                {
                    // Every round looks the counter up again, so creation races with lookup. Had
                    // two threads received different counters, the final total would fall short of
                    // 8 * 1000 = 8000.
                    registry.getOrCreateCounter("shared", "", "")->add(1);
                }
            });
    }
    for (auto& t : threads)
    {
        // The threads use registry by reference, so they must all end before it is read below and
        // destroyed.
        t.join();
    }
    EXPECT_EQ(registry.count(), 1U);
    EXPECT_EQ(registry.getOrCreateCounter("shared", "", "")->get(), 8000U);
}
