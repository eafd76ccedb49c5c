// Tests of the queue-message format: parses and refusals, the metadata merge, and the
// worker's prototype path against the plain parse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <base/eventformat.hpp>
#include <base/pathWriter.hpp>

using base::eventformat::makeQueueEvent;
using base::eventformat::parseQueueMessage;
using base::eventformat::QueueEventMaker;
using json::Json;
using ::testing::ThrowsMessage;

namespace
{
const char* const SHORT = "Invalid format: event must be at least 5 bytes (\"<byte>:<location>:<message>\")";
const char* const NO_QUEUE_COLON =
    "Invalid format: missing ':' after the one-byte queue identifier (\"<byte>:<location>:<message>\")";
const char* const NO_SEPARATOR = "Invalid format: missing unescaped ':' between location and message";
const char* const EMPTY_LOCATION = "Invalid format: location cannot be empty";

struct ParseCase
{
    std::string text;
    int queue;
    std::string location;
    std::string original;
    std::string error; // empty when the text is accepted
};

class ParseQueueMessageTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseQueueMessageTest, ParsesOrRefuses)
{
    const auto& c = GetParam();
    if (!c.error.empty())
    {
        EXPECT_THAT([&] { parseQueueMessage(c.text, Json("{}")); }, ThrowsMessage<std::runtime_error>(c.error));
        return;
    }
    const auto event = parseQueueMessage(c.text, Json("{}"));
    EXPECT_EQ(event->getInt("/kelto/protocol/queue"), c.queue);
    EXPECT_EQ(event->getString("/kelto/protocol/location"), c.location);
    EXPECT_EQ(event->getString("/event/original"), c.original);
    EXPECT_EQ(event->size(), 2U) << event->str();
}

INSTANTIATE_TEST_SUITE_P(
    EventFormat,
    ParseQueueMessageTest,
    ::testing::Values(
        ParseCase {"1:a:b", 49, "a", "b", ""},
        ParseCase {"1:a:", 0, "", "", SHORT},
        ParseCase {"", 0, "", "", SHORT},
        ParseCase {"1;a:b", 0, "", "", NO_QUEUE_COLON},
        ParseCase {std::string("\0:a:b", 5), 0, "", "", "Invalid format: queue identifier 0x00 is outside 0x01..0x7F"},
        ParseCase {"\x80:a:b", 0, "", "", "Invalid format: queue identifier 0x80 is outside 0x01..0x7F"},
        ParseCase {"\x7F:a:b", 127, "a", "b", ""},
        ParseCase {"\x01:a:b", 1, "a", "b", ""},
        // The queue range is checked before the separator.
        ParseCase {"\xFF:abcd", 0, "", "", "Invalid format: queue identifier 0xFF is outside 0x01..0x7F"},
        ParseCase {"1::message", 0, "", "", EMPTY_LOCATION},
        ParseCase {"1:abcdef", 0, "", "", NO_SEPARATOR},
        ParseCase {"1:ab|:msg", 0, "", "", NO_SEPARATOR},
        ParseCase {"1:a|:b:msg", 49, "a:b", "msg", ""},
        ParseCase {"1:a||:b:c", 49, "a|:b", "c", ""},
        ParseCase {"1:a|b:c", 49, "a|b", "c", ""},
        ParseCase {"1:|:|::x", 49, "::", "x", ""},
        ParseCase {"1:loc:", 49, "loc", "", ""},
        ParseCase {"1:loc:a:b:c", 49, "loc", "a:b:c", ""},
        ParseCase {"4:[001] (agent) any->/var/log/syslog:Jan 12 10:00:01 host sshd[1]: ok",
                   52,
                   "[001] (agent) any->/var/log/syslog",
                   "Jan 12 10:00:01 host sshd[1]: ok",
                   ""},
        ParseCase {std::string("1:l:a\0b", 7), 49, "l", std::string("a\0b", 3), ""}));

TEST(EventFormat, MergesAgentMetadataBeforeTheFieldsItCannotOverride)
{
    const Json metadata(R"({"agent":{"id":"001","name":"web"},"kelto":{"protocol":{"location":"meta","extra":1}},
                            "event":{"original":"meta","module":"m"}})");
    const auto event = parseQueueMessage("1:loc:msg", metadata);
    EXPECT_EQ(event->getString("/agent/id"), "001");
    EXPECT_EQ(event->getInt("/kelto/protocol/extra"), 1);
    EXPECT_EQ(event->getInt("/kelto/protocol/queue"), 49);
    EXPECT_EQ(event->getString("/kelto/protocol/location"), "loc");
    EXPECT_EQ(event->getString("/event/original"), "msg");
    EXPECT_EQ(event->getString("/event/module"), "m");

    // The queue is written first, so metadata meets it under the merge rules.
    const auto replaced = parseQueueMessage("1:loc:msg", Json(R"({"kelto":{"protocol":{"queue":7}}})"));
    EXPECT_EQ(replaced->getInt("/kelto/protocol/queue"), 7);
}

TEST(EventFormat, RefusesMetadataThatCannotBeMerged)
{
    EXPECT_THAT([] { parseQueueMessage("1:loc:msg", Json("[1]")); },
                ThrowsMessage<std::runtime_error>(
                    "Agent metadata merge failed: JSON objects of different types cannot be merged"));
    // A malformed text is reported before the merge is tried.
    EXPECT_THAT([] { parseQueueMessage("1::msg", Json("[1]")); }, ThrowsMessage<std::runtime_error>(EMPTY_LOCATION));
}

const std::vector<std::string> STAMPED {"/@timestamp", "/kelto/event/id", "/kelto/cluster/name", "/kelto/cluster/node"};

// The document or the error of one text, as text.
template<typename Parse>
std::string outcome(Parse&& parse)
{
    try
    {
        return parse()->str();
    }
    catch (const std::runtime_error& e)
    {
        return std::string("error: ") + e.what();
    }
}

// parseQueueMessage and then the stamps written by path, as a worker did.
std::string parsedAndStamped(const std::string& line, const Json& header, const std::vector<std::string>& stamps)
{
    return outcome(
        [&]
        {
            auto event = parseQueueMessage(line, header);
            json::PathWriter writer(*event, 128);
            for (size_t i = 0; i < stamps.size(); ++i)
            {
                writer.setString(stamps[i], json::PathWriter::FieldPath(STAMPED[i]));
            }
            return event;
        });
}

// More members, and longer ones, than a prototype's first block holds.
std::string manyMembers()
{
    std::string text = "{";
    for (int i = 0; i < 300; ++i)
    {
        text += fmt::format(R"({}"member number {} with a long name":{{"value {}":[{},"text number {}"]}})",
                            i == 0 ? "" : ",", i, i, i, i);
    }
    return text + "}";
}

// What the maker keeps from one event must not leak into the next: other
// headers, queue bytes, locations, messages and stamps follow one another.
TEST(EventFormat, AWorkersMakerGivesWhatParseQueueMessageAndTheStampsGive)
{
    const std::vector<std::shared_ptr<Json>> headers {
        std::make_shared<Json>("{}"),
        std::make_shared<Json>(
            R"({"kelto":{"agent":{"id":"001","name":"an agent name too long to be stored inline"},)"
            R"("protocol":{"queue":7,"location":"meta"},"event":{"id":"x"}},"event":{"original":"meta","module":"m"},)"
            R"("@timestamp":"meta","tags":["a","b"]})"),
        std::make_shared<Json>(R"({"event":"flat","kelto":{"protocol":"flat","cluster":[1]},"agent":{"id":"002"}})"),
        std::make_shared<Json>(R"({"kelto":"not an object"})"),
        std::make_shared<Json>(R"({"event":[1,2],"kelto":{"protocol":{"location":{"deep":1}}}})"),
        std::make_shared<Json>("[1]"),
        std::make_shared<Json>(R"({"agent":{"id":"002"}})"),
        std::make_shared<Json>(R"({"empty":{},"none":[],"nested":[{"a":[{}]},[],"a string too long to be inline"]})"),
        std::make_shared<Json>(manyMembers()),
    };
    const std::vector<std::string> lines {"1:/var/log/auth.log:Dec 19 10:00:02 web01 sshd[2201]: Accepted password",
                                          "f:C|:\\Windows|:x:a message: with colons",
                                          "2:a:b",
                                          "1::empty location",
                                          "2:a:",
                                          std::string("1:l:a\0b", 7),
                                          // Texts just within and just past what a value holds itself.
                                          "1:abcdefghijklm:abcdefghijklmn",
                                          "1:abcdefghijklmn:abcdefghijklm"};
    QueueEventMaker maker(STAMPED);
    int n = 0;
    for (int round = 0; round < 2; ++round)
    {
        for (size_t h = 0; h < headers.size(); ++h)
        {
            const auto& header = headers[round == 0 ? h : headers.size() - 1 - h];
            for (const auto& line : lines)
            {
                const std::vector<std::string> stamps {"2024-01-12T10:00:0" + std::to_string(n++ % 10) + ".123456789Z",
                                                       std::to_string(n),
                                                       "a cluster name past the inline length",
                                                       "node"};
                const auto made = [&] { return maker.parse(line, header, {stamps[0], stamps[1], stamps[2], stamps[3]}); };
                EXPECT_EQ(outcome(made), parsedAndStamped(line, *header, stamps))
                    << line << " with " << header->str();
            }
        }
    }
    EXPECT_EQ(outcome([&] { return QueueEventMaker().parse(lines[0], headers[1]); }),
              outcome([&] { return parseQueueMessage(lines[0], *headers[1]); }));
    EXPECT_THROW(maker.parse(lines[0], headers[1], {"only one"}), std::logic_error);

    // An event owns all it holds: it outlives its maker and the maker's later events.
    std::optional<QueueEventMaker> first(std::in_place);
    const auto kept = first->parse(lines[0], headers[1]);
    const auto expected = parseQueueMessage(lines[0], *headers[1])->str();
    kept->setString("changed", "/kelto/agent/name");
    EXPECT_EQ(first->parse(lines[0], headers[1])->str(), expected);
    first.reset();
    for (const auto& header : headers)
    {
        outcome([&] { return maker.parse(lines[1], header, {"a", "b", "c", "d"}); });
    }
    kept->setString("an agent name too long to be stored inline", "/kelto/agent/name");
    EXPECT_EQ(kept->str(), expected);
}

// A copy of an event, whole or set into another document, holds its own texts: it
// outlives the event, the line it was made from and the event that reuses its memory.
TEST(EventFormat, CopiesOfAnEventOwnItsTexts)
{
    const auto header = std::make_shared<Json>(R"({"agent":{"id":"001"}})");
    const std::vector<std::string> stamps {"2024-01-12T10:00:00.123456789Z", "0b8c3f0e-5b7a-4c51-9a3e-2f6d1c0e9b7a",
                                           "a cluster name past the inline length", "node"};
    auto line = std::make_unique<std::string>("1:/var/log/a/long/location:a message long enough to be held outside");
    const auto expected = parsedAndStamped(*line, *header, stamps);
    QueueEventMaker maker(STAMPED);
    auto event = maker.parse(*line, header, {stamps[0], stamps[1], stamps[2], stamps[3]});
    const Json copy(*event);
    Json holder("{}");
    holder.set("/inner", *event);
    line->assign(line->size(), '#');
    line.reset();
    event.reset();
    const auto next = maker.parse("1:/another/long/location:another message that takes the freed memory", header,
                                  {"a", "b", "c", "d"});
    EXPECT_EQ(copy.str(), expected);
    EXPECT_EQ(holder.getJson("/inner")->str(), expected);
}

// A worker keeps the memory of its last event for the next: events that live on
// together, die on another thread or outlive the thread that made them stay whole.
TEST(EventFormat, EventsOutliveOneAnotherAndTheThreadThatMadeThem)
{
    const auto header = std::make_shared<Json>(R"({"agent":{"id":"001"}})");
    const auto expected = [&](int n) { return parseQueueMessage("1:loc:message " + std::to_string(n), *header)->str(); };
    std::vector<std::shared_ptr<Json>> fromWorker;
    std::thread worker(
        [&]
        {
            QueueEventMaker maker;
            for (int n = 0; n < 4; ++n)
            {
                maker.parse("1:loc:dropped", header);
                fromWorker.push_back(maker.parse("1:loc:message " + std::to_string(n), header));
            }
        });
    worker.join();
    QueueEventMaker maker;
    std::thread other([&] { fromWorker.pop_back(); });
    other.join();
    fromWorker.pop_back();
    const auto mine = maker.parse("1:loc:message 9", header);
    const auto alongside = maker.parse("1:loc:message 8", header);
    ASSERT_EQ(fromWorker.size(), 2U);
    EXPECT_EQ(fromWorker[0]->str(), expected(0));
    EXPECT_EQ(fromWorker[1]->str(), expected(1));
    EXPECT_EQ(mine->str(), expected(9));
    EXPECT_EQ(alongside->str(), expected(8));
}

TEST(EventFormat, MakeQueueEventStoresPartsAsGiven)
{
    const auto event = makeQueueEvent(0xFF, "a|:b", "m:n", Json(R"({"agent":{"id":"002"}})"));
    EXPECT_EQ(event->getInt("/kelto/protocol/queue"), 255);
    EXPECT_EQ(event->getString("/kelto/protocol/location"), "a|:b");
    EXPECT_EQ(event->getString("/event/original"), "m:n");
    EXPECT_EQ(event->getString("/agent/id"), "002");

    EXPECT_EQ(makeQueueEvent('1', "l", "", Json("{}"))->getString("/event/original"), "");

    EXPECT_THAT([] { makeQueueEvent('1', "", "m", Json("{}")); }, ThrowsMessage<std::runtime_error>(EMPTY_LOCATION));
    EXPECT_THAT([] { makeQueueEvent('1', "l", "m", Json("[1]")); },
                ThrowsMessage<std::runtime_error>("merge failed: JSON objects of different types cannot be merged"));
}
} // namespace
