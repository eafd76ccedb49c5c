// Tests of the outputs, file, indexer and first_of stages over test doubles.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <scheduler/scheduler.hpp>
#include <streamlog/logManager.hpp>
#include <streamlog/writerEvent.hpp>
#include <testutils/logCapture.hpp>
#include <testutils/memoryStore.hpp>

#include "builders/stage/fileOutput.hpp"
#include "builders/stage/firstOf.hpp"
#include "builders/stage/indexerOutput.hpp"
#include "builders/stage/outputs.hpp"
#include "fixture.hpp"
#include "helpers.hpp"
#include "outputDoubles.hpp"
#include "run.hpp"
#include "stages.hpp"

namespace
{
using builder::builders::StageBuilder;
using Clock = std::chrono::steady_clock;

// One build's services with the output stages registered over test doubles.
struct OutputFixture : BuildFixture
{
    // `files`, when given, opens the file outputs' channels with `config`.
    explicit OutputFixture(bool trace = false,
                           std::shared_ptr<streamlog::ILogManager> files = nullptr,
                           const streamlog::RotationConfig& config = {})
        : BuildFixture(trace)
    {
        // File channels take this as their prefix: output "a" writes to channel "prod-a", which is
        // the key the tests use in lines() and writers.
        ctx->context().originSpace = "prod";
        registerFakeHelpers(*registry);
        registerStages(*registry, schema);
        registry->add<StageBuilder>("outputs", builder::builders::outputsStageBuilder);
        registry->add<StageBuilder>("first_of", builder::builders::firstOfStageBuilder);
        // With a log manager passed in, the recording one is never opened, so lines() stays empty
        // and the test has to read the real files.
        registry->add<StageBuilder>("file", builder::builders::getFileOutputBuilder(files ? files : logManager, config));
        // Reads now at each call, so a test moves time by changing that member. The lambda holds
        // this, so the fixture must stay in place and outlive the outputs it built.
        const auto clock = [this] { return std::chrono::nanoseconds(now.time_since_epoch()).count(); };
        // The builder must not keep the connector alive: a test below drops the fixture's pointer
        // after this registration and expects the next build to find no connector.
        registry->add<StageBuilder>("kelto-indexer", builder::builders::getIndexerOutputBuilder(connector, clock));
    }

    base::FormulaPtr build(const char* stage, const char* definition)
    {
        // A name that was never registered does not yield a builder, and std::get then throws, so
        // a mistyped stage fails the test instead of building nothing.
        auto found = registry->get<StageBuilder>(stage);
        return std::get<StageBuilder>(found)(json::Json(definition), ctx);
    }

    // Gives the exception's text, or "built" when nothing was thrown, so one string comparison
    // covers both accepted and refused definitions.
    std::string buildError(const char* stage, const char* definition)
    {
        try
        {
            build(stage, definition);
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "built";
    }

    // Copies the channel's lines. A channel that was never opened gives an empty list, the same as
    // one that was opened and got nothing; tests that need the difference look at opened.
    std::vector<std::string> lines(const std::string& channel) const
    {
        const auto found = logManager->writers.find(channel);
        return found == logManager->writers.end() ? std::vector<std::string> {} : found->second->lines;
    }

    std::shared_ptr<RecordingLogManager> logManager = std::make_shared<RecordingLogManager>();
    std::shared_ptr<CountingConnector> connector = std::make_shared<CountingConnector>();
    // Starts well above zero, so a test can also step the clock back without reaching negative
    // times.
    Clock::time_point now {std::chrono::hours(1)};
};

// Left open after the quote on purpose: each case appends the refused name and the closing quote.
const std::string TEMPLATE_MESSAGE = "Stage 'kelto-indexer' expects the index name to start with 'kelto-events-v5-' "
                                     "and it should only contain lowercase letters, numbers, dots, hyphens, or "
                                     "placeholders but got '";
} // namespace

TEST(OutputsStage, BuildErrors)
{
    // One fixture serves all the cases, so the check after the loop covers every one of them.
    OutputFixture fixture;
    const struct
    {
        const char* definition;
        std::string error;
    } cases[] = {
        {R"({"file": "a"})", "Stage 'outputs' expects an array but got 'object'"},
        {"[]", "Stage 'outputs' expects a non-empty array"},
        {R"(["file"])", "Stage 'outputs' expects an array of objects but got an item of type 'string'"},
        {R"([{"file": "a", "x": 1}])",
         "Stage 'outputs' expects an array of objects with a single key-value pair but got an item with 2 key-value "
         "pairs"},
        {"[{}]",
         "Stage 'outputs' expects an array of objects with a single key-value pair but got an item with 0 key-value "
         "pairs"},
        {R"([{"nowhere": "a"}])", "Stage 'outputs' unknown output 'nowhere'"},
        {R"([{"kelto-indexer": {"index": "events"}}])",
         "Stage 'outputs' failed to build output 'kelto-indexer': " + TEMPLATE_MESSAGE + "events'"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(fixture.buildError("outputs", c.definition), c.error) << c.definition;
    }
    // The item with two keys names a valid file, yet no channel was opened: the shape of an item
    // is checked before its output is built.
    EXPECT_TRUE(fixture.logManager->opened.empty());
}

TEST(OutputsStage, EveryOutputReceivesEveryEvent)
{
    OutputFixture fixture;
    // The first file refuses: the others still receive the event.
    const auto outputs = fixture.build(
        "outputs", R"([{"file": "a"}, {"file": "b"}, {"kelto-indexer": {"index": "kelto-events-v5-x"}}])");
    EXPECT_EQ(outputs->getName(), "outputs");
    // A broadcast runs its operands whatever the earlier ones returned, which is what lets the
    // event get past a file that refuses it.
    EXPECT_TRUE(outputs->isBroadcast());
    // Bracketed by the steps that share one serialisation of the event among them.
    EXPECT_EQ(operandNames(outputs),
              (std::vector<std::string> {"outputs.text",
                                         "write.output(file/prod-a)",
                                         "write.output(file/prod-b)",
                                         "write.output(kelto-indexer/kelto-events-v5-x)",
                                         "outputs.done"}));
    // Must follow the build. The channel is opened there, and before that this lookup would insert
    // a null writer and dereference it.
    fixture.logManager->writers["prod-a"]->open = false;

    Runner runner(R"({"n": 1})");
    // The stage succeeds although one of its outputs failed, so a closed file does not turn the
    // event into a failure for whatever runs after the outputs.
    EXPECT_TRUE(runner(outputs));
    EXPECT_TRUE(fixture.lines("prod-a").empty());
    EXPECT_EQ(fixture.lines("prod-b"), (std::vector<std::string> {R"({"n":1})"}));
    // With in-memory channels the text reaches the connector through index, so it is found in
    // documents. The path that hands over a held text is covered by the last test.
    EXPECT_EQ(fixture.connector->documents,
              (std::vector<std::pair<std::string, std::string>> {{"kelto-events-v5-x", R"({"n":1})"}}));
}

TEST(OutputsStage, EachStageWritesTheEventAsItIsThen)
{
    OutputFixture fixture;
    // Two stages run over one event with a change between them. A text kept from the first stage
    // and reused by the second would put n = 1 into prod-b and into the second index.
    const auto first = fixture.build("outputs", R"([{"file": "a"}, {"kelto-indexer": {"index": "kelto-events-v5-x"}}])");
    const auto second = fixture.build("outputs", R"([{"file": "b"}, {"kelto-indexer": {"index": "kelto-events-v5-y"}}])");
    // Outside an outputs stage (as under first_of) the text is made for the output alone.
    const auto alone = fixture.build("file", R"("c")");
    const auto change = builder::builders::TransformTerm::create("change",
                                                                 [](std::shared_ptr<json::Json> event)
                                                                 {
                                                                     // Changes the event in place, so the pointer stays
                                                                     // the same while the content differs. Recognising a
                                                                     // reusable text by the event's address alone would
                                                                     // miss this.
                                                                     event->setInt(2, "/n");
                                                                     return base::result::makeSuccess(std::move(event));
                                                                 });
    Runner runner(R"({"n": 1})");
    // The order is the point of the test: first sees n = 1, then the change runs, and both the
    // lone file output and the second stage must see n = 2.
    EXPECT_TRUE(runner(base::Chain::create("both", {first, change, alone, second})));
    EXPECT_EQ(fixture.lines("prod-a"), (std::vector<std::string> {R"({"n":1})"}));
    EXPECT_EQ(fixture.lines("prod-c"), (std::vector<std::string> {R"({"n":2})"}));
    EXPECT_EQ(fixture.lines("prod-b"), (std::vector<std::string> {R"({"n":2})"}));
    EXPECT_EQ(fixture.connector->documents,
              (std::vector<std::pair<std::string, std::string>> {{"kelto-events-v5-x", R"({"n":1})"},
                                                                 {"kelto-events-v5-y", R"({"n":2})"}}));
}

TEST(FileOutputStage, BuildErrors)
{
    // The limit applies to the whole channel name: "prod-" takes 5 characters, so 250 more make
    // exactly 255 and are accepted, and one more "x" makes 256 and is refused.
    const std::string name255(255 - 5, 'x');
    const struct
    {
        // A trace build opens no channel, so the stage has to check the name itself. A production
        // build leaves that to the log manager, which is why "a.log" gives a different error in
        // each mode.
        bool trace;
        std::string space;
        std::string definition;
        std::string error;
    } cases[] = {
        {false, "prod", "3", "Stage 'file' expects a string but got 'number'"},
        {false, "prod", "[]", "Stage 'file' expects a string but got 'array'"},
        {false, "prod", R"("")", "Stage 'file' expects a non-empty string"},
        {false, "", R"("alerts")", "Stage 'file' requires originSpace in build context but it is empty"},
        {true, "", R"("alerts")", "Stage 'file' requires originSpace in build context but it is empty"},
        {true, "prod", R"("a.log")", "Channel name can only contain alphanumeric characters, underscores, and dashes"},
        {true, "prod", "\"" + name255 + "\"", "built"},
        {true, "prod", "\"" + name255 + "x\"", "Channel name cannot exceed 255 characters"},
        {false, "prod", R"("a.log")", "from the log manager"},
    };
    for (const auto& c : cases)
    {
        OutputFixture fixture(c.trace);
        fixture.ctx->context().originSpace = c.space;
        // Set for every case, so a production build that gets as far as the log manager fails with
        // this text, and an error found earlier shows its own message instead.
        fixture.logManager->failure = "from the log manager";
        EXPECT_EQ(fixture.buildError("file", c.definition.c_str()), c.error) << c.definition;
        // Definition and space errors must come before the opening. Only the production case with
        // a well-formed string and a space reaches the manager, once; trace builds never do, not
        // even the one that succeeds.
        EXPECT_EQ(fixture.logManager->opened.size(), c.trace ? 0U : c.error == "from the log manager" ? 1U : 0U)
            << c.definition;
    }
}

TEST(FileOutputStage, ProductionWritesCompactEventsWithoutTraces)
{
    OutputFixture fixture;
    const auto file = fixture.build("file", R"("alerts")");
    EXPECT_EQ(file->getName(), "write.output(file/prod-alerts)");
    // Opened before any event has run, so a channel that cannot be opened fails the build and not
    // the first write.
    EXPECT_EQ(fixture.logManager->opened, (std::vector<std::string> {"prod-alerts.json"})) << "opened at build";

    // The extra spaces are deliberate: the line written must be the compact form of the event, not
    // the text it was parsed from.
    Runner runner(R"({"a": {"b": [1, 2]},  "c": "d"})");
    EXPECT_TRUE(runner(file));
    EXPECT_EQ(fixture.lines("prod-alerts"), (std::vector<std::string> {R"({"a":{"b":[1,2]},"c":"d"})"}));

    fixture.logManager->writers["prod-alerts"]->open = false;
    // Alone, the output reports the refusal as a failure. It is the surrounding outputs stage that
    // hides it from the rest of the policy.
    EXPECT_FALSE(runner(file));
    EXPECT_TRUE(runner.traces.empty());
    EXPECT_EQ(runner.str(), R"({"a":{"b":[1,2]},"c":"d"})") << "the event is unchanged";
}

TEST(FileOutputStage, TraceBuildOpensNoChannel)
{
    OutputFixture fixture(true);
    const auto file = fixture.build("file", R"("alerts")");
    Runner runner(R"({"n": 1})");
    EXPECT_TRUE(runner(file));
    // Run twice to show that each event adds its own trace, and that the second pass does not open
    // the channel either.
    EXPECT_TRUE(runner(file));
    EXPECT_EQ(runner.traces,
              (std::vector<std::string> {"write.output(file/prod-alerts) -> Success (not written in a test)",
                                         "write.output(file/prod-alerts) -> Success (not written in a test)"}));
    EXPECT_TRUE(fixture.logManager->opened.empty());
}

TEST(IndexerOutputStage, BuildErrors)
{
    // The message depends on the first rule broken, checked in this order: the type, the number of
    // keys, the key's name, the value's type, an empty value, then the template itself.
    const struct
    {
        // The template rules are stricter than those for values: "a_b" written in the template is
        // refused here, while a field holding "a_b.c" is accepted when an event is resolved. A
        // placeholder needs a name and a closing brace, and a lone "$" or "}" is refused. The bare
        // prefix with its final hyphen is enough.
        const char* definition;
        std::string error;
    } cases[] = {
        {R"("kelto-events-v5-x")", "Stage 'kelto-indexer' expects an object but got 'string'"},
        {R"({"index": "kelto-events-v5-x", "b": 1})", "Stage 'kelto-indexer' expects an object with one key but got '2'"},
        {"{}", "Stage 'kelto-indexer' expects an object with one key but got '0'"},
        {R"({"name": "kelto-events-v5-x"})",
         "Stage 'kelto-indexer' expects an object with key 'index' but got 'name'"},
        {R"({"index": 5})", "Stage 'kelto-indexer' expects an object with key 'index' to be a string but got 'number'"},
        {R"({"index": ""})",
         "Stage 'kelto-indexer' expects an object with key 'index' to be a non-empty string but got 'string'"},
        {R"({"index": "kelto-events-v5"})", TEMPLATE_MESSAGE + "kelto-events-v5'"},
        {R"({"index": "kelto-events-v5-Web"})", TEMPLATE_MESSAGE + "kelto-events-v5-Web'"},
        {R"({"index": "kelto-events-v5-a_b"})", TEMPLATE_MESSAGE + "kelto-events-v5-a_b'"},
        {R"({"index": "kelto-events-v5-${}"})", TEMPLATE_MESSAGE + "kelto-events-v5-${}'"},
        {R"({"index": "kelto-events-v5-${agent.name"})", TEMPLATE_MESSAGE + "kelto-events-v5-${agent.name'"},
        {R"({"index": "kelto-events-v5-$x"})", TEMPLATE_MESSAGE + "kelto-events-v5-$x'"},
        {R"({"index": "kelto-events-v5-${"})", TEMPLATE_MESSAGE + "kelto-events-v5-${'"},
        {R"({"index": "kelto-events-v5-}"})", TEMPLATE_MESSAGE + "kelto-events-v5-}'"},
        {R"({"index": "kelto-events-v5-"})", "built"},
        {R"({"index": "kelto-events-v5-${agent.name}.x-${a}"})", "built"},
    };
    for (const auto& c : cases)
    {
        OutputFixture fixture;
        EXPECT_EQ(fixture.buildError("kelto-indexer", c.definition), c.error) << c.definition;
    }

    OutputFixture fixture;
    // Done after the builder was registered, so the build itself has to notice that the connector
    // is gone.
    fixture.connector.reset();
    EXPECT_EQ(fixture.buildError("kelto-indexer", R"({"index": "kelto-events-v5-"})"),
              "Indexer connector is not available");
    // Content checked where no indexer is wired builds all the same, and still refuses what a route would.
    fixture.ctx->context().validation = true;
    EXPECT_EQ(fixture.buildError("kelto-indexer", R"({"index": "kelto-events-v5-"})"), "built");
    EXPECT_EQ(fixture.buildError("kelto-indexer", R"({"index": "kelto-events-v5"})"),
              TEMPLATE_MESSAGE + "kelto-events-v5'");
}

// Adds nothing to the capture; it gives these tests their own suite name. The tests rely on
// taken() emptying what it returns, so each call sees only the lines logged since the one before.
class IndexerOutputLog : public testutils::LogCapture
{
};

TEST_F(IndexerOutputLog, ResolvesTheIndexNamePerEvent)
{
    const std::string long240(240, 'a');
    const struct
    {
        // An empty traceReason marks a case that must be delivered under resolved; otherwise
        // resolved is not looked at.
        const char* index;
        std::string event;
        std::string resolved;
        // The reason of a failure, in its trace and its log forms.
        std::string traceReason;
        // Differs from the trace only for a name that is too long: the trace quotes the whole
        // name, while the log gives just its length, which keeps the log line short.
        std::string logReason;
    } cases[] = {
        {"kelto-events-v5-${agent.name}", R"({"agent": {"name": "web-01"}})", "kelto-events-v5-web-01", "", ""},
        {"kelto-events-v5-${agent.name}", R"({"agent": {"name": "a_b.c"}})", "kelto-events-v5-a_b.c", "", ""},
        {"kelto-events-v5-${agent.name}", R"({"agent": {"name": ""}})", "kelto-events-v5-", "", ""},
        {"kelto-events-v5-", R"({})", "kelto-events-v5-", "", ""},
        {"kelto-events-v5-${a}-${b}.${a}", R"({"a": "x", "b": "y"})", "kelto-events-v5-x-y.x", "", ""},
        {"kelto-events-v5-${agent.name}", R"({"agent": {"name": "Web-01"}})", "",
         "Field ${agent.name} holds characters not allowed in an index name",
         "Field ${agent.name} holds characters not allowed in an index name"},
        {"kelto-events-v5-${agent.name}", R"({})", "", "Couldn't get field ${agent.name} from event",
         "Couldn't get field ${agent.name} from event"},
        {"kelto-events-v5-${agent.name}", R"({"agent": {"name": 5}})", "", "Couldn't get field ${agent.name} from event",
         "Couldn't get field ${agent.name} from event"},
        // A field not allowed in a name fails the event before a later one that is missing.
        {"kelto-events-v5-${a}-${b}", R"({"a": "X"})", "", "Field ${a} holds characters not allowed in an index name",
         "Field ${a} holds characters not allowed in an index name"},
        {"kelto-events-v5-${a}-${b}", R"({"a": "x"})", "", "Couldn't get field ${b} from event",
         "Couldn't get field ${b} from event"},
        {"kelto-events-v5-${a}-${b}", R"({"a": "x", "b": "y z"})", "",
         "Field ${b} holds characters not allowed in an index name",
         "Field ${b} holds characters not allowed in an index name"},
        // 16 + 239 = 255 characters, then 256.
        {"kelto-events-v5-${a}", R"({"a": ")" + long240.substr(1) + R"("})", "kelto-events-v5-" + long240.substr(1), "",
         ""},
        {"kelto-events-v5-${a}", R"({"a": ")" + long240 + R"("})", "",
         "Index name 'kelto-events-v5-" + long240 + "' exceeds 255 characters limit",
         "Index name exceeds 255 characters limit (256 characters)"},
    };
    for (const auto& c : cases)
    {
        const auto definition = std::string(R"({"index": ")") + c.index + R"("})";
        const auto traceName = std::string("write.output(kelto-indexer/") + c.index + ")";
        // The same expectation drives both halves below, so a trace build must accept and refuse
        // exactly the events that production does.
        const bool fails = !c.traceReason.empty();
        {
            OutputFixture production;
            Runner runner(c.event.c_str());
            EXPECT_EQ(runner(production.build("kelto-indexer", definition.c_str())), !fails) << c.index << c.event;
            EXPECT_TRUE(runner.traces.empty());
            // Resolving the name must leave the event as it was, whether or not it was delivered.
            EXPECT_EQ(runner.str(), json::Json(c.event.c_str()).str());
            if (fails)
            {
                EXPECT_EQ(production.connector->count, 0U);
                // Searched for instead of compared whole, so a prefix on the line does not matter.
                // The newline at the end makes sure nothing follows the reason, such as a count of
                // suppressed events.
                EXPECT_NE(taken().find("[builder] Event not indexed by '" + traceName + "': " + c.logReason + "\n"),
                          std::string::npos);
            }
            else
            {
                EXPECT_EQ(production.connector->documents,
                          (std::vector<std::pair<std::string, std::string>> {{c.resolved, runner.str()}}));
            }
        }
        {
            // A separate fixture, so the zero count below cannot be blurred by the document that
            // the production half delivered.
            OutputFixture tester(true);
            Runner runner(c.event.c_str());
            EXPECT_EQ(runner(tester.build("kelto-indexer", definition.c_str())), !fails);
            EXPECT_EQ(runner.traces,
                      (std::vector<std::string> {
                          traceName + " -> " + (fails ? c.traceReason : "Success (not written in a test)")}));
            EXPECT_EQ(tester.connector->count, 0U) << "a trace build never indexes";
            // A failing case emptied the log in the production half. A passing case did not, so
            // for those this also shows that a production delivery logs nothing.
            EXPECT_EQ(taken(), "") << "a trace build never logs";
        }
    }
}

// Guards the reuse of resolved names between events. With "ab","c" and then "a","bc" the joined
// values are both "abc", but the names must be "ab-c" and "a-bc"; comparing the joined text alone
// would deliver the second event under the first one's name.
TEST(IndexerOutputStage, EveryEventGetsTheNameOfItsOwnValues)
{
    // Two outputs over the same fields, the values cycling past what a thread keeps, and pairs whose
    // texts run together alike.
    std::vector<std::pair<std::string, std::string>> values {{"ab", "c"}, {"a", "bc"}, {"abc", ""}, {"", "abc"}};
    // Makes 12 pairs with the four above. The second round meets each of them again after 11
    // others, so both fresh and repeated values are resolved.
    for (int i = 0; i < 8; ++i)
    {
        values.emplace_back("h" + std::to_string(i), "s");
    }
    OutputFixture fixture;
    const auto first = fixture.build("kelto-indexer", R"({"index": "kelto-events-v5-${a}-${b}"})");
    const auto second = fixture.build("kelto-indexer", R"({"index": "kelto-events-v5-${b}.${a}"})");
    std::vector<std::pair<std::string, std::string>> expected;
    for (int round = 0; round < 2; ++round)
    {
        for (const auto& [a, b] : values)
        {
            const auto event = R"({"a": ")" + a + R"(", "b": ")" + b + R"("})";
            Runner runner(event.c_str());
            // Stops at the first failure, since one missing document would shift all the later
            // ones and make the comparison unreadable. Running the two outputs in turn also shows
            // that neither picks up a name made for the other.
            ASSERT_TRUE(runner(first));
            ASSERT_TRUE(runner(second));
            expected.emplace_back("kelto-events-v5-" + a + "-" + b, runner.str());
            expected.emplace_back("kelto-events-v5-" + b + "." + a, runner.str());
        }
    }
    // Compares the order as well: 2 rounds of 12 pairs through 2 outputs give 48 documents, in the
    // order the events were run.
    EXPECT_EQ(fixture.connector->documents, expected);

    // Each event is checked again, whatever the one before it held.
    OutputFixture tester(true);
    const auto traced = tester.build("kelto-indexer", R"({"index": "kelto-events-v5-${a}"})");
    const std::string trace = "write.output(kelto-indexer/kelto-events-v5-${a}) -> ";
    const std::string long240(240, 'a');
    // The order matters. The repeated entries show that a kept result gives the same answer again,
    // for a refusal as well as for a success. The final "x" comes after a bad value and a missing
    // field, so neither may leave anything behind that changes its result.
    const std::pair<std::string, std::string> events[] = {
        {R"({"a": ")" + long240 + R"("})", "Index name 'kelto-events-v5-" + long240 + "' exceeds 255 characters limit"},
        {R"({"a": ")" + long240 + R"("})", "Index name 'kelto-events-v5-" + long240 + "' exceeds 255 characters limit"},
        {R"({"a": "x"})", "Success (not written in a test)"},
        {R"({"a": "x"})", "Success (not written in a test)"},
        {R"({"a": "X"})", "Field ${a} holds characters not allowed in an index name"},
        {R"({"b": "x"})", "Couldn't get field ${a} from event"},
        {R"({"a": "x"})", "Success (not written in a test)"},
    };
    for (const auto& [event, reason] : events)
    {
        Runner runner(event.c_str());
        // The result is not checked here because the trace already tells success from failure.
        runner(traced);
        EXPECT_EQ(runner.traces, std::vector<std::string> {trace + reason}) << event;
    }
}

TEST_F(IndexerOutputLog, WarningsAreThrottledPerOutputName)
{
    const char* definition = R"({"index": "kelto-events-v5-${host}"})";
    const std::string line = "[builder] Event not indexed by 'write.output(kelto-indexer/kelto-events-v5-${host})': "
                             "Couldn't get field ${host} from event";
    // The report state belongs to the output's name and is shared by both fixtures: a failure of
    // second is held back by, and counted in, the reports of first.
    OutputFixture fixture;
    const auto first = fixture.build("kelto-indexer", definition);
    // Another policy's output with the same template, alive at the same time.
    OutputFixture other;
    // Each fixture has its own clock. Starting them equal makes the later steps of both comparable
    // on one timeline.
    other.now = fixture.now;
    const auto second = other.build("kelto-indexer", definition);

    const auto fail = [](const base::FormulaPtr& output)
    {
        Runner runner(R"({})");
        EXPECT_FALSE(runner(output));
    };
    const auto deliver = [](const base::FormulaPtr& output)
    {
        Runner runner(R"({"host": "h"})");
        EXPECT_TRUE(runner(output));
    };
    // Counts occurrences, so a check for one also fails when a report was written twice.
    const auto count = [](const std::string& text, const std::string& what)
    {
        std::size_t found = 0;
        for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        {
            ++found;
        }
        return found;
    };

    // The first failure is reported at once. Call this moment T; the steps below are measured from
    // it.
    fail(first);
    auto logged = taken();
    EXPECT_EQ(count(logged, line + "\n"), 1U) << logged;

    // Within the minute, on either output (and with a clock read before the report): silence.
    fixture.now += std::chrono::seconds(59);
    // Held back at T+59 s, and the first of the two events counted in the next report.
    fail(first);
    // Puts this clock at T-1 s, earlier than the report just made. The age of that report is then
    // negative, and unsigned arithmetic would take it for a very long time and log again.
    other.now -= std::chrono::seconds(1);
    fail(second);
    fixture.now += std::chrono::milliseconds(999);
    // A delivery at T+59.999 s, one millisecond short of the minute. Two failures are pending, but
    // it must not report them yet.
    deliver(first);
    EXPECT_EQ(taken(), "");

    // Exactly T+60 s: the minute counts as over at its end, not after it. The report names the
    // current failure and adds the 2 held back, one from each fixture.
    fixture.now += std::chrono::milliseconds(1);
    fail(first);
    logged = taken();
    EXPECT_EQ(count(logged, line + " (2 more events not indexed by this output since the previous report)\n"), 1U)
        << logged;

    // Suppressed events pending: the first delivery after the minute reports them.
    fail(first);
    fixture.now += std::chrono::seconds(30);
    deliver(first);
    EXPECT_EQ(taken(), "") << "still inside the minute";
    fixture.now += std::chrono::seconds(30);
    // At T+120 s, 60 s after the last report. The wording differs because this event was
    // delivered, so there is no reason to give, only the number of the lost ones.
    deliver(first);
    logged = taken();
    EXPECT_EQ(count(logged,
                    "[builder] 1 more events not indexed by 'write.output(kelto-indexer/kelto-events-v5-${host})' "
                    "since the previous report\n"),
              1U)
        << logged;
    deliver(first);
    fixture.now += std::chrono::seconds(120);
    // Nothing has failed since the flush, so however much time passes a delivery has nothing to
    // report.
    deliver(first);
    EXPECT_EQ(taken(), "") << "nothing pending";
    fail(first);
    logged = taken();
    // The flush set the count back to zero, so the new report has no "more events" part.
    EXPECT_EQ(count(logged, line + "\n"), 1U) << "a plain line after a flush" << logged;
    // Each of the five deliveries arrived, all through first: throttling holds back log lines,
    // never events.
    EXPECT_EQ(fixture.connector->count + other.connector->count, 5U);
}

TEST(FirstOfStage, BuildErrors)
{
    // Items are numbered from 0 and the inner messages are nested, so each case fixes the whole
    // path from the stage down to the failing part. The number of keys is checked before their
    // names, which is why three keys are reported as such.
    const struct
    {
        // The order of the keys counts: an item with "then" before "check" holds both, and is
        // still refused as missing 'check'.
        const char* definition;
        std::string error;
    } cases[] = {
        {"{}", "Stage 'first_of' expects an array but got 'object'"},
        {"[]", "Stage 'first_of' expects a non-empty array"},
        {"[1]", "Stage 'first_of' failed to process item 0: first_of.item-0: item must be an object but got 'number'"},
        {R"([{"check": [], "then": [], "x": 1}])",
         "Stage 'first_of' failed to process item 0: first_of.item-0: item must have exactly 'check' and 'then' keys "
         "but has 3"},
        {R"([{"then": [{"file": "a"}], "check": [{"a": 1}]}])",
         "Stage 'first_of' failed to process item 0: first_of.item-0: item missing 'check' key"},
        {R"([{"check": [{"a": 1}], "else": [{"file": "a"}]}])",
         "Stage 'first_of' failed to process item 0: first_of.item-0: item missing 'then' key"},
        {R"([{"check": 5, "then": [{"file": "a"}]}])",
         "Stage 'first_of' failed to process item 0: first_of.item-0: failed to build check: Stage 'check' expects an "
         "array or string but got 'number'"},
        {R"([{"check": [{"a": 1}], "then": [{"file": "a"}]}, {"check": [{"a": 1}], "then": {}}])",
         "Stage 'first_of' failed to process item 1: first_of.item-1: failed to build then: first_of.item-1: 'then' "
         "expects an array but got 'object'"},
        {R"([{"check": [{"a": 1}], "then": []}])",
         "Stage 'first_of' failed to process item 0: first_of.item-0: failed to build then: first_of.item-0: 'then' "
         "expects at least one output"},
        {R"([{"check": [{"a": 1}], "then": ["file"]}])",
         "Stage 'first_of' failed to process item 0: first_of.item-0: failed to build then: first_of.item-0: 'then' "
         "array items must be objects but got 'string'"},
        {R"([{"check": [{"a": 1}], "then": [{"file": "a", "x": "b"}]}])",
         "Stage 'first_of' failed to process item 0: first_of.item-0: failed to build then: first_of.item-0: 'then' "
         "array items must have exactly one key-value pair but got 2"},
        {R"([{"check": [{"a": 1}], "then": [{"parse": "a"}]}])",
         "Stage 'first_of' failed to process item 0: first_of.item-0: failed to build then: first_of.item-0: "
         "unsupported output type 'parse'"},
        {R"([{"check": [{"a": 1}], "then": [{"file": "a"}]}, {"check": [{"a": 1}], "then": [{"file": 3}]}])",
         "Stage 'first_of' failed to process item 1: first_of.item-1: failed to build then: first_of.item-1: failed "
         "to build output 'file': Stage 'file' expects a string but got 'number'"},
    };
    for (const auto& c : cases)
    {
        OutputFixture fixture;
        EXPECT_EQ(fixture.buildError("first_of", c.definition), c.error) << c.definition;
    }

    // Starts without the output stages, because first_of looks up its check and output builders in
    // the registry while building. Adding them one by one shows which one is missed first.
    BuildFixture bare;
    bare.registry->add<StageBuilder>("first_of", builder::builders::firstOfStageBuilder);
    const auto missing = [&](const char* definition)
    {
        try
        {
            std::get<StageBuilder>(bare.registry->get<StageBuilder>("first_of"))(json::Json(definition), bare.ctx);
        }
        catch (const std::exception& e)
        {
            return std::string(e.what());
        }
        return std::string("built");
    };
    // The empty "then" would be refused too, but the check is built first, so its missing builder
    // is what gets reported.
    EXPECT_EQ(missing(R"([{"check": [], "then": []}])"),
              "Stage 'first_of' failed to process item 0: first_of.item-0: failed to build check: check builder not "
              "found in registry");
    bare.registry->add<StageBuilder>("check", builder::builders::checkStageBuilder);
    // The check has to build now, so that the failure moves on to "then". There 'kelto-indexer' is
    // an accepted type without a builder, hence "unknown" and not the "unsupported" given for
    // 'parse'.
    registerFakeHelpers(*bare.registry);
    EXPECT_EQ(missing(R"([{"check": [{"a": 1}], "then": [{"kelto-indexer": {}}]}])"),
              "Stage 'first_of' failed to process item 0: first_of.item-0: failed to build then: first_of.item-0: "
              "unknown output type 'kelto-indexer'");
}

TEST(FirstOfStage, FirstMatchingItemDelivers)
{
    OutputFixture fixture;
    const auto stage = fixture.build("first_of", R"([
        {"check": [{"a": "high"}], "then": [{"file": "high"}, {"kelto-indexer": {"index": "kelto-events-v5-high"}}]},
        {"check": [{"b": "alert"}], "then": [{"file": "alerts"}]}
    ])");
    // An or stops at the first item that succeeds, which makes the order of the items their
    // priority.
    EXPECT_TRUE(stage->isOr());
    EXPECT_EQ(stage->getName(), "first_of");
    EXPECT_EQ(operandNames(stage), (std::vector<std::string> {"first_of.item-0", "first_of.item-1"}));
    const auto first = stage->getPtr<base::Operation>()->getOperands()[0];
    // The implication runs the outputs only when the check passed, so an item that does not match
    // writes nothing and leaves the event to the next one.
    EXPECT_TRUE(first->isImplication());
    EXPECT_EQ(operandNames(first), (std::vector<std::string> {"stage.check", "first_of.item-0.then"}));
    EXPECT_TRUE(first->getPtr<base::Operation>()->getOperands()[1]->isBroadcast());

    const struct
    {
        const char* event;
        bool delivered;
        // Running totals, since the stage and its fixture are shared by the cases. The first event
        // matches both items but adds only to high and indexed; the second adds one alert; the
        // third matches nothing and changes no total.
        std::size_t high, alerts, indexed;
    } cases[] = {
        {R"({"a": "high", "b": "alert"})", true, 1, 0, 1},
        {R"({"a": "low", "b": "alert"})", true, 1, 1, 1},
        {R"({"a": "low"})", false, 1, 1, 1},
    };
    for (const auto& c : cases)
    {
        Runner runner(c.event);
        // False when no item matched, so the caller can tell that the event went nowhere.
        EXPECT_EQ(runner(stage), c.delivered) << c.event;
        EXPECT_EQ(runner.str(), json::Json(c.event).str());
        EXPECT_EQ(fixture.lines("prod-high").size(), c.high) << c.event;
        EXPECT_EQ(fixture.lines("prod-alerts").size(), c.alerts) << c.event;
        EXPECT_EQ(fixture.connector->count, c.indexed) << c.event;
    }
}

// The indexer output reads the text the file output made in the channel's buffer, not a
// copy: its documents are the file's lines byte for byte, still whole after the channel wrote
// them and filled its spare buffers again, and together they count at least their texts
// against the indexer queue's room.
TEST(OutputsStage, TheIndexerReadsTheTextWhereTheFileOutputMadeIt)
{
    // The process id keeps runs at the same time apart. The removal below clears what an earlier
    // process with the same id may have left, which would otherwise be counted as written lines.
    const auto root = std::filesystem::temp_directory_path() / ("outputs-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    auto scheduler = std::make_shared<scheduler::Scheduler>(2);
    scheduler->start();
    auto files = std::make_shared<streamlog::LogManager>(std::make_shared<testutils::MemoryStore>(), scheduler);
    streamlog::RotationConfig config;
    config.basePath = root;
    config.pattern = "events-${YYYY}";
    // The 3000 lines come to about 540,000 bytes, more than eight times this value, so the channel
    // has to go on to new buffers many times while the connector still holds views into the
    // earlier ones.
    config.bufferSize = 1 << 16;
    {
        // The inner scope destroys the outputs and the connector before the log manager and its
        // scheduler are shut down.
        OutputFixture fixture(false, files, config);
        const auto outputs =
            fixture.build("outputs", R"([{"file": "a"}, {"kelto-indexer": {"index": "kelto-events-v5-${kind}"}}])");
        constexpr int EVENTS = 3000;
        std::vector<std::string> lines;
        for (int i = 0; i < EVENTS; ++i)
        {
            // The kind changes every 700 events (0 to 699 "a", 700 to 1399 "b", and so on), so the
            // index name changes in the middle of the run. The padding of 0 to 300 characters
            // varies the line length, so texts end at differing places in a buffer. The line is
            // already compact, so it can be compared with the output as it is.
            const auto line = R"({"n":)" + std::to_string(i) + R"(,"kind":")" + (i / 700 % 2 == 0 ? "a" : "b")
                              + R"(","pad":")" + std::string(static_cast<std::size_t>(i % 301), 'p') + R"("})";
            Runner runner(line.c_str());
            ASSERT_TRUE(runner(outputs));
            // As a worker does when its run of events ends.
            if (i % 100 == 99)
            {
                streamlog::handOverGatheredLines();
            }
            lines.push_back(line);
        }
        // With 3000 events the last turn of the loop has already done this (2999 % 100 is 99). The
        // call keeps the wait below from running out if EVENTS stops being a multiple of 100.
        streamlog::handOverGatheredLines();
        // The channel's one file, under this year's name.
        const auto file = [&]
        {
            for (const auto& entry : std::filesystem::directory_iterator(root / "prod-a"))
            {
                return entry.path();
            }
            return std::filesystem::path();
        };
        // Opens the file anew each time and counts line ends, so a line that is only partly
        // written does not count. A file that is not there yet counts as 0.
        const auto written = [&]
        {
            std::ifstream in(file());
            return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
        };
        // The lines may reach the file after the calls have returned, so the test polls. The limit
        // uses the real clock, not the fixture's, and turns a hang into a failed comparison below.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (written() < EVENTS && Clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(file());
        std::vector<std::string> fileLines;
        for (std::string line; std::getline(in, line);)
        {
            fileLines.push_back(line);
        }
        EXPECT_EQ(fileLines, lines);

        auto& connector = *fixture.connector;
        // An entry here would mean that some text went through index and was copied, which would
        // leave the views below unproven.
        EXPECT_TRUE(connector.documents.empty()) << "none copied";
        // Must stop the test on a mismatch, because the loop below indexes held up to EVENTS.
        ASSERT_EQ(connector.held.size(), static_cast<std::size_t>(EVENTS));
        uint64_t counted = 0;
        uint64_t texts = 0;
        for (int i = 0; i < EVENTS; ++i)
        {
            const auto& held = connector.held[static_cast<std::size_t>(i)];
            // Read only after the whole file was written, so a buffer reused too early would show
            // here as the text of another line.
            ASSERT_EQ(held.data, lines[static_cast<std::size_t>(i)]) << i;
            ASSERT_EQ(held.index, i / 700 % 2 == 0 ? "kelto-events-v5-a" : "kelto-events-v5-b") << i;
            counted += held.bytes;
            // The extra one is the line end that the channel stores after each text.
            texts += held.data.size() + 1;
        }
        // Not an equality: the bytes counted for a document may include more than its own text,
        // but together they must not come to less than the memory the texts take up.
        EXPECT_GE(counted, texts);
        // Comes after the last read of the views, and while the channel that owns the buffers
        // still exists.
        connector.releaseHeld();
    }
    // The log manager was given the scheduler, so it is asked to shut down while the scheduler
    // still runs. The directory goes last, when nothing writes to it any more.
    files->requestShutdown();
    scheduler->stop();
    std::filesystem::remove_all(root);
}
