// Tests of the metrics document: empty registries, the reference example, sorted names,
// values by kind, histograms, escaped strings, time stamps, number forms.
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include <metrics/dumpJson.hpp>
#include <metrics/manager.hpp>

using namespace kelto::metrics;

namespace
{
// The fixed stamp "T0" makes the output repeatable, so tests can compare exact text; the last
// field selects the form without line breaks.
std::string compact(const IManager& registry)
{
    return dumpJson(registry, {"portald", "T0", false});
}
} // namespace

TEST(MetricsDump, EmptyRegistryCompactAndPretty)
{
    Manager registry;
    EXPECT_EQ(compact(registry), R"({"name":"portald","timestamp":"T0","metrics":[]})");
    EXPECT_EQ(dumpJson(registry, {"portald", "T0", true}),
              "{\n    \"name\": \"portald\",\n    \"timestamp\": \"T0\",\n    \"metrics\": []\n}");
}

TEST(MetricsDump, DocumentOfTheReferenceExample)
{
    Manager registry;
    // The pull metric returns the integer 7 but is expected as 7.0, while the counter below prints
    // 12: pulled values are written as floating point, counters as integers. Empty description and
    // unit leave no keys behind.
    registry.registerPullMetric("a", [] { return 7UL; }, "", "");
    registry.getOrCreateCounter("b", "d", "count")->add(12);
    EXPECT_EQ(dumpJson(registry, {"portald", "2025-03-01T12:00:05Z", false}),
              R"({"name":"portald","timestamp":"2025-03-01T12:00:05Z","metrics":[)"
              R"({"name":"a","type":"pull","enabled":true,"value":7.0},)"
              R"({"name":"b","type":"counter","enabled":true,"value":12,"description":"d","unit":"count"}]})");
}

TEST(MetricsDump, NamesSortedBytewise)
{
    Manager registry;
    // Registered out of order, so insertion order would fail. Bytewise, "B" (0x42) comes before
    // "a" (0x61), and "a" before the longer "a.z".
    for (const auto* name : {"b", "a.z", "a", "B"})
    {
        registry.getOrCreateCounter(name, "", "");
    }
    const auto text = compact(registry);
    // The closing quote is part of the search text, so looking for "a" cannot stop at "a.z".
    const auto at = [&](const char* name) { return text.find(std::string("\"name\":\"") + name + "\""); };
    EXPECT_LT(at("B"), at("a"));
    EXPECT_LT(at("a"), at("a.z"));
    EXPECT_LT(at("a.z"), at("b"));
}

TEST(MetricsDump, ValuesByKind)
{
    Manager registry;
    auto disabled = registry.getOrCreateCounter("c.disabled", "", "");
    disabled->add(12);
    // The dump must still show 12 here, although value() of a disabled counter reads 0.0; the
    // document therefore reports the stored count.
    disabled->disable();
    bool called = false;
    registry.registerPullMetric("p.disabled", [&] { called = true; return 3UL; }, "", "");
    registry.get("p.disabled")->disable();
    registry.getOrCreateGaugeInt("g.neg", "", "")->set(-5);
    registry.getOrCreateGaugeInt("g.min", "", "")->set(std::numeric_limits<int64_t>::min());
    // The largest 64-bit count has no exact double. The counter must print all its digits, whereas
    // the pull metric with the same number is rounded to 2^64 and prints 18446744073709552000.0.
    registry.getOrCreateCounter("c.max", "", "")->add(std::numeric_limits<uint64_t>::max());
    registry.registerPullMetric("p.max", [] { return std::numeric_limits<unsigned long>::max(); }, "", "");
    registry.registerPullMetricDouble("p.small", [] { return 1.5e-7; }, "", "");
    // JSON has no NaN, so the value is expected as null and the document stays parseable.
    registry.registerPullMetricDouble("p.nan", [] { return std::numeric_limits<double>::quiet_NaN(); }, "", "");
    registry.getOrCreateGaugeInt("unit.only", "", "ms");

    const auto text = compact(registry);
    // Most fragments run from the opening to the closing brace, so an unexpected description or
    // unit key would break the match as well as a wrong value.
    const std::vector<std::string> fragments {
        R"({"name":"c.disabled","type":"counter","enabled":false,"value":12})",
        R"({"name":"p.disabled","type":"pull","enabled":false,"value":0.0})",
        R"({"name":"g.neg","type":"gauge_int","enabled":true,"value":-5})",
        R"("value":-9223372036854775808})",
        R"({"name":"c.max","type":"counter","enabled":true,"value":18446744073709551615})",
        R"({"name":"p.max","type":"pull","enabled":true,"value":18446744073709552000.0})",
        R"("value":1.5e-7})",
        R"({"name":"p.nan","type":"pull","enabled":true,"value":null})",
        R"({"name":"unit.only","type":"gauge_int","enabled":true,"value":0,"unit":"ms"})",
    };
    for (const auto& fragment : fragments)
    {
        EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\nin " << text;
    }
    // Checked after the dump, this shows that the 0.0 of the disabled pull metric was written
    // without running its callback.
    EXPECT_FALSE(called);
}

TEST(MetricsDump, HistogramSummary)
{
    Manager registry;
    auto histogram = registry.getOrCreateHistogram("h", "", "");
    // The sum is 100 * 101 / 2 = 5050. Count, sum, min and max are exact, but p50 and p90 are
    // expected as 52 and 88 rather than 50 and 90: they are estimates, and a change in how they
    // are estimated fails here.
    for (uint64_t v = 1; v <= 100; ++v)
    {
        histogram->observe(v);
    }
    registry.getOrCreateHistogram("h.empty", "", "");
    const auto text = compact(registry);
    EXPECT_NE(text.find(R"({"name":"h","type":"histogram","enabled":true,"value":100,)"
                        R"("summary":{"count":100,"sum":5050,"min":1,"max":100,"p50":52,"p90":88,"p99":100}})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("value":0,"summary":{"count":0,"sum":0,"min":0,"max":0,"p50":0,"p90":0,"p99":0}})"),
              std::string::npos);
}

TEST(MetricsDump, StringsEscaped)
{
    Manager registry;
    registry.getOrCreateCounter("q\"b\\n\n\x01/\x7f", "", "");
    // Quote, backslash, newline and 0x01 are escaped, while the slash and 0x7f pass through as
    // they are. The expected text is joined from three literals because a raw literal cannot spell
    // the byte 0x7f as an escape.
    EXPECT_NE(compact(registry).find(R"("name":"q\"b\\n\n\u0001/)" "\x7f" R"(")"), std::string::npos);
}

TEST(MetricsDump, CurrentTimeWhenNoTimestampGiven)
{
    Manager registry;
    const auto text = dumpJson(registry, {"x", "", false});
    // The clock's value cannot be predicted, so only the shape is checked: date, "T", time to the
    // second, "Z".
    EXPECT_TRUE(std::regex_search(text, std::regex(R"("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")"))) << text;
}

TEST(MetricsDump, FloatingPointForms)
{
    // The cases sit on both sides of each switch of notation: 1e20 is written out and 1e21 takes
    // an exponent, 0.000001 is written out and 1.5e-7 is not. Whole numbers gain ".0", and
    // negative zero keeps its sign.
    const std::vector<std::pair<double, std::string>> cases {
        {3.0, "3.0"},
        {0.000001, "0.000001"},
        {123456.789, "123456.789"},
        {1e20, "100000000000000000000.0"},
        {1e21, "1e21"},
        {1.5e-7, "1.5e-7"},
        {2.5e30, "2.5e30"},
        {-0.0, "-0.0"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {18446744073709551615.0, "18446744073709552000.0"},
    };
    for (const auto& [value, expected] : cases)
    {
        Manager registry;
        registry.registerPullMetricDouble("v", [v = value] { return v; }, "", "");
        // The brace after the number ends the match, so 0.1 would not be accepted if the dump
        // wrote 0.10000000000000001.
        EXPECT_NE(compact(registry).find("\"value\":" + expected + "}"), std::string::npos)
            << expected << " in " << compact(registry);
    }
}
