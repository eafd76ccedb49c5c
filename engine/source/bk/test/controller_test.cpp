// Tests of the controller: subscriptions per asset, runs until stopped, and terms that throw.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/logging/managerLog.hpp>
#include <bk/rx/controllerMaker.hpp>
#include <testutils/logCapture.hpp>

#include "graphFixture.hpp"

using bk::test::Graph;
using ::testing::HasSubstr;

namespace
{
// Checks a controller from the outside: who receives traces, what happens to events before and
// after a stop, and how a throwing term or subscriber is contained. The tests build a small
// formula from the Graph fixture, have ControllerMaker turn it into a controller with a set of
// traceable names, and feed it events. They then compare the terms that ran, the traces received,
// the resulting event and, under the log-capturing fixture, the lines written.
bk::Subscription idOf(const std::variant<bk::Subscription, base::Error>& result)
{
    EXPECT_TRUE(std::holds_alternative<bk::Subscription>(result));
    // The check above does not end the test, so a refused subscription yields a value no expected
    // id equals instead of making std::get throw.
    return std::holds_alternative<bk::Subscription>(result) ? std::get<bk::Subscription>(result) : ~0ULL;
}

// Assets A and B, each one term publishing its name.
std::shared_ptr<bk::IController> twoAssets(Graph& g)
{
    const auto graph = base::Chain::create(
        "root", {base::Chain::create("A", {g.term("a", true)}), base::Chain::create("B", {g.term("b", true)})});
    return bk::rx::ControllerMaker().create(graph, {"A", "B"}, {});
}

TEST(ControllerTest, SubscriptionIdsArePerAsset)
{
    Graph g;
    const auto controller = twoAssets(g);
    const auto noop = [](const std::string&, bool) {};

    EXPECT_EQ(idOf(controller->subscribe("A", noop)), 0U);
    EXPECT_EQ(idOf(controller->subscribe("A", noop)), 1U);
    // B starts at 0 again because the counter belongs to the asset's tracer, not to the hub the
    // tracers share.
    EXPECT_EQ(idOf(controller->subscribe("B", noop)), 0U);
    // Neither an id that was not given out nor an unknown asset may throw or disturb the ids that
    // follow.
    controller->unsubscribe("A", 7);
    controller->unsubscribe("nope", 0);
    controller->unsubscribeAll();
    // Dropping the subscribers does not reset the counter: 0 and 1 were used, so an old id cannot
    // come to mean a new subscriber.
    EXPECT_EQ(idOf(controller->subscribe("A", noop)), 2U);
}

// The tracers of one controller share a lock and a count: each still serves
// only its own subscribers, in the order they came.
TEST(ControllerTest, EachAssetPublishesToItsOwnSubscribersOnly)
{
    Graph g;
    const auto controller = twoAssets(g);
    std::vector<std::string> seen;
    // The label is captured by value because the callback outlives this call; seen is shared by
    // reference so that one list shows the order across assets.
    const auto as = [&seen](std::string who)
    { return [&seen, who](const std::string& text, bool) { seen.push_back(who + text); }; };

    const auto first = idOf(controller->subscribe("A", as("1:")));
    idOf(controller->subscribe("A", as("2:")));
    idOf(controller->subscribe("B", as("3:")));
    idOf(controller->subscribe("A", as("4:")));
    controller->unsubscribe("A", first);
    controller->ingest(bk::test::event());
    // Subscription order counts within an asset only: "3:" subscribed before "4:" but comes last,
    // since A's term runs before B's.
    EXPECT_EQ(seen, (std::vector<std::string> {"2:a", "4:a", "3:b"}));

    seen.clear();
    controller->unsubscribeAll();
    controller->ingest(bk::test::event());
    EXPECT_TRUE(seen.empty());
    // A new subscriber after the general removal shows that the shared count still lets B publish,
    // while A stays silent.
    idOf(controller->subscribe("B", as("5:")));
    controller->ingest(bk::test::event());
    EXPECT_EQ(seen, (std::vector<std::string> {"5:b"}));
}

TEST(ControllerTest, RunsEventsUntilStopped)
{
    Graph g;
    int ends = 0;
    const auto graph = g.writing("w", "/seen");
    bk::rx::ControllerMaker maker;
    // The third argument is run at the end of an event, by both ways of ingesting.
    const auto controller = maker.create(graph, {}, [&ends] { ++ends; });
    EXPECT_EQ(controller->printGraph(), "TODO");
    controller->start();

    auto first = bk::test::event();
    controller->ingest(std::move(first));
    EXPECT_EQ(ends, 1);
    const auto out = controller->ingestGet(bk::test::event());
    EXPECT_EQ(ends, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->str(), R"({"seen":true})");

    controller->stop();
    // A second stop must be harmless.
    controller->stop();
    EXPECT_TRUE(controller->isAvailable());
    auto kept = bk::test::event();
    controller->ingest(std::move(kept));
    // A stopped controller leaves the caller's pointer as it was, so the event is still held here
    // in spite of the std::move.
    EXPECT_TRUE(kept);
    EXPECT_EQ(kept->str(), "{}");
    auto given = bk::test::event();
    // Remembered before the move, to tell the same document handed back from an equal copy.
    const auto* raw = given.get();
    const auto back = controller->ingestGet(std::move(given));
    EXPECT_EQ(back.get(), raw);
    EXPECT_EQ(back->str(), "{}");
    // Still 2: events that arrive after the stop do not reach the end callback.
    EXPECT_EQ(ends, 2);
}

// Debug lines on: they are written for every failure, unlike the throttled warning.
class TermRunnerTest : public testutils::LogCapture
{
protected:
    void SetUp() override
    {
        testutils::LogCapture::SetUp();
        base::logging::setDebugLevel(1);
    }

    void TearDown() override
    {
        // Lowered again before the capture ends, so that later tests do not inherit the debug
        // lines.
        base::logging::setDebugLevel(0);
        testutils::LogCapture::TearDown();
    }
};

TEST_F(TermRunnerTest, AnyThrowFailsTheTermAndKeepsItsChanges)
{
    // With true the term throws a standard exception whose text is "boom"; with false it throws
    // something without a text, logged as "unknown exception".
    for (const bool standard : {true, false})
    {
        SCOPED_TRACE(standard);
        Graph g;
        const auto graph = base::Or::create(
            "root",
            {base::Chain::create("A",
                                 {base::And::create("inner",
                                                    {g.throwing("t", [](json::Json& e) { e.setBool(true, "/half"); },
                                                                standard),
                                                     g.term("never", true)})}),
             g.term("after", false)});
        bk::rx::ControllerMaker maker;
        // Being traceable is a matter of name: the term "t" is listed beside the asset A and gets
        // a tracer of its own.
        const auto controller = maker.create(graph, {"A", "t"}, {});
        std::vector<std::pair<std::string, bool>> traces;
        controller->subscribe("t", [&](const std::string& text, bool ok) { traces.emplace_back(text, ok); });

        const auto out = controller->ingestGet(bk::test::event());
        // "never" is missing because the And stops at the failed "t", and "after" because the Or
        // already has its success.
        EXPECT_EQ(g.taken(), (std::vector<std::string> {"t"}));
        ASSERT_EQ(traces.size(), 1U);
        EXPECT_EQ(traces[0].first, "[t] -> Failure: operation throw exception.");
        EXPECT_FALSE(traces[0].second);
        // The chain around the failed and succeeds, so the or stops there.
        EXPECT_EQ(out->str(), R"({"half":true})");
        // The event in the line already holds /half, so it is written as the term left it, not as
        // it came in.
        EXPECT_THAT(taken(), HasSubstr(standard ? "Unexpected error processing term: boom in 't' with {\"half\":true}"
                                                : "Unexpected error processing term: unknown exception in 't' with"));
    }
}

// A term may answer another document than it was given: a later throw keeps
// that one, with what the throwing term changed.
TEST_F(TermRunnerTest, AThrowAfterATermReplacedTheEventKeepsTheReplacement)
{
    Graph g;
    // Created outside the graph, so this term does not appear in what g.taken() returns below.
    const auto replacing = bk::test::EventTerm::create(
        "replace",
        [](std::shared_ptr<json::Json>)
        { return base::result::makeSuccess(std::make_shared<json::Json>(R"({"new":1})")); });
    const auto graph = base::Chain::create(
        "root", {replacing, g.throwing("t", [](json::Json& e) { e.setBool(true, "/half"); }), g.writing("w", "/w")});
    bk::rx::ControllerMaker maker;
    const auto controller = maker.create(graph, {}, {});
    // The second run shows that the program carries nothing over: a replacement or reference kept
    // from the first would change the text or the use count.
    for (int run = 0; run < 2; ++run)
    {
        const auto out = controller->ingestGet(bk::test::event());
        ASSERT_NE(out, nullptr);
        // The three keys come from the replacement, the term that threw and the term after it: the
        // Chain goes on past the failure with the same document.
        EXPECT_EQ(out->str(), R"({"new":1,"half":true,"w":true})");
        EXPECT_EQ(out.use_count(), 1) << "the run holds no reference after it";
    }
    EXPECT_EQ(g.taken(), (std::vector<std::string> {"t", "w", "t", "w"}));
}

TEST_F(TermRunnerTest, ThrowingSubscriberIsLoggedAndOthersStillRun)
{
    Graph g;
    bk::rx::ControllerMaker maker;
    const auto graph = base::Chain::create("A", {g.writing("plain", "/a"), g.term("second", true)});
    const auto controller = maker.create(graph, {"A"}, {});
    std::vector<std::string> seen;
    // Subscribed first, so that the recording subscriber is called after a throw and not before
    // it.
    controller->subscribe("A", [](const std::string&, bool) { throw std::runtime_error("callback broke"); });
    controller->subscribe("A", [&](const std::string& text, bool ok) { seen.push_back(text + (ok ? "+" : "-")); });
    const auto out = controller->ingestGet(bk::test::event());

    EXPECT_EQ(g.taken(), (std::vector<std::string> {"plain", "second"}));
    // A result without trace reaches subscribers as the empty text.
    EXPECT_EQ(seen, (std::vector<std::string> {"+", "second+"}));
    EXPECT_EQ(out->str(), R"({"a":true})");
    const auto lines = taken();
    // The failure is logged under the term whose result was being published, with the event that
    // term had already changed.
    EXPECT_THAT(lines, HasSubstr("Unexpected error processing term: callback broke in 'plain' with {\"a\":true}"));
    EXPECT_THAT(lines, HasSubstr("callback broke in 'second' with"));
}
} // namespace
