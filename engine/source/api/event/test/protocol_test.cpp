// Tests of the batch reader: event texts and unfolding, rejections, header caching
// and reception stamps.
#include <api/event/protocol.hpp>

#include "fixture.hpp"

using api::event::protocol::parseBatch;

namespace
{
struct Parsed
{
    std::vector<std::string> events;
    std::vector<int64_t> stamps;
    // The count of each run of stamps the parser asked for.
    std::vector<std::size_t> runs;
    std::vector<std::shared_ptr<json::Json>> headers;
    std::string error;
};

Parsed parse(std::string_view body, const std::shared_ptr<agentcache::AgentMetadataCache>& cache)
{
    Parsed parsed;
    std::vector<router::IngestEvent> events;
    int64_t next = 100;
    try
    {
        parseBatch(std::string(body), events, cache,
            [&](std::size_t count)
            {
                parsed.runs.push_back(count);
                const auto first = next;
                next += static_cast<int64_t>(count);
                return first;
            });
    }
    catch (const std::runtime_error& e)
    {
        parsed.error = e.what();
    }
    // Read once the body given to the parser is gone, as the workers read them.
    for (const auto& event : events)
    {
        parsed.events.emplace_back(event.event);
        parsed.stamps.push_back(event.stamp);
        parsed.headers.push_back(event.header.document());
    }
    return parsed;
}

const std::string H = "H " + eventtest::HEADER + "\n";
const std::string WRAP = "NDJson parser error, ";

TEST(ParseBatchTest, EventTexts)
{
    struct Case
    {
        std::string body;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases {
        {H, {}},
        {H + "\n\n", {}},
        {H + "\n\nE a\n", {"a"}},
        {H + "E a\nE b\nE c", {"a", "b", "c"}},
        // Continuation lines: one leading space removed, a line without it kept whole.
        {H + "E a\n b\nc\n", {"a\nb\nc"}},
        {H + "E a\n  b", {"a\n b"}},
        // Unfolded in place: the events beside one keep their bytes.
        {H + "E a\n b\nE c\n d\n e\nE f", {"a\nb", "c\nd\ne", "f"}},
        {H + "E a\nE b\n\n\n", {"a", "b"}},
        // A fold before the trailing line feeds is unfolded; the trailing ones are dropped.
        {H + "E a\n\n b\n\nE c", {"a\n\nb", "c"}},
        {H + "E a\nE b\n \n", {"a", "b\n"}},
        {H + "E a\n\n\nE b", {"a", "b"}},
        {H + "E ", {""}},
        {H + "E \nE b", {"", "b"}},
        {H + "E a\nE ", {"a", ""}},
        {H + "E a\r\nE b\r\n", {"a\r", "b\r"}},
        // Only a line feed directly followed by "E " separates events.
        {H + "E a\nE", {"a\nE"}},
        {H + "E a\ne b\n E c", {"a\ne b\nE c"}},
        {H + "E  lead", {" lead"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        const auto parsed = parse(c.body, eventtest::makeCache());
        EXPECT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.events, c.events);
    }
}

TEST(ParseBatchTest, Rejections)
{
    struct Case
    {
        std::string body;
        std::string error;
        size_t handedOver;
    };
    const std::vector<Case> cases {
        {"", WRAP + "Missing newline after header", 0},
        {"H " + eventtest::HEADER, WRAP + "Missing newline after header", 0},
        {"H\n", WRAP + "Invalid header format, expected 'H {json}'", 0},
        {"X " + eventtest::HEADER + "\nE a\n", WRAP + "Invalid header format, expected 'H {json}'", 0},
        {"H{}\n", WRAP + "Invalid header format, expected 'H {json}'", 0},
        {"H {\"kelto\":{\"agent\":{\"id\":1}}}\n",
         WRAP + "AgentMetadataCache: missing or non-string /kelto/agent/id in header",
         0},
        {H + "e a\n", WRAP + "Expected 'E ' at event start", 0},
        {H + "E\n", WRAP + "Expected 'E ' at event start", 0},
        {H + "E", WRAP + "Expected 'E ' at event start", 0},
        {H + "\nEa", WRAP + "Expected 'E ' at event start", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        const auto parsed = parse(c.body, eventtest::makeCache());
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.events.size(), c.handedOver);
    }

    const auto badJson = parse("H {\n", eventtest::makeCache());
    EXPECT_THAT(badJson.error, ::testing::StartsWith(WRAP + "JSON document could not be parsed: "));

    EXPECT_EQ(parse(H + "E a\n", nullptr).error, "Agent metadata cache is not initialized");
}

TEST(ParseBatchTest, HeaderAndStamps)
{
    const auto cache = eventtest::makeCache();
    const auto first = parse(H + "E a\nE b\nE c\n", cache);
    EXPECT_EQ(first.stamps, (std::vector<int64_t> {100, 101, 102}));
    EXPECT_EQ(first.runs.size(), 1U);
    // A long batch takes its stamps in one run, each event its own.
    std::string many = H;
    for (int i = 0; i < 130; ++i)
    {
        many += "E e" + std::to_string(i) + "\n";
    }
    const auto longBatch = parse(many, cache);
    ASSERT_EQ(longBatch.stamps.size(), 130U);
    for (std::size_t i = 0; i < longBatch.stamps.size(); ++i)
    {
        EXPECT_EQ(longBatch.stamps[i], 100 + static_cast<int64_t>(i));
    }
    EXPECT_EQ(longBatch.runs, (std::vector<std::size_t> {130}));
    ASSERT_EQ(first.headers.size(), 3U);
    EXPECT_EQ(first.headers[0].get(), first.headers[2].get());
    EXPECT_EQ(first.headers[0]->getString("/kelto/agent/name"), "web");

    // The next batch of the same agent shares the cached document.
    const auto second = parse(H + "E d\n", cache);
    EXPECT_EQ(second.headers.at(0).get(), first.headers[0].get());
    // A header without events is cached too.
    const auto headerOnly = eventtest::makeCache();
    parse(H, headerOnly);
    EXPECT_EQ(headerOnly->size(), 1U);
}

TEST(ParseBatchTest, DefaultStampsIncreaseAcrossCalls)
{
    const auto stamp = api::event::protocol::defaultReceptionStamp();
    int64_t previous = stamp(1);
    EXPECT_GT(previous, 1'600'000'000'000'000'000);
    for (std::size_t i = 0; i < 1000; ++i)
    {
        // A run of count stamps is the caller's: the next run starts after it.
        const auto count = 1 + i % 70;
        const auto next = stamp(count);
        EXPECT_GT(next, previous);
        previous = next + static_cast<int64_t>(count) - 1;
    }
}
} // namespace
