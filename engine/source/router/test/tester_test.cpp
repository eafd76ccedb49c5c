// Tests of the test session table and its worker: trace levels, untraced assets,
// rebuilds, renames and failing terms and callbacks.
#include <chrono>
#include <future>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bk/rx/controllerMaker.hpp>
#include <base/fastqueue/stdqueue.hpp>
#include <testutils/logCapture.hpp>

#include "fakeBuilder.hpp"
#include "tester.hpp"
#include "testerWorker.hpp"

using namespace router;
using routertest::FakeBuilder;
using ::testing::HasSubstr;
using Level = test::Options::TraceLevel;

namespace
{
// For calls that return an error or nothing.
std::string error(const std::optional<base::Error>& result)
{
    return result ? result->message : "ok";
}

// For calls that return a value or an error. It gives the same "ok", so checks read alike for both
// kinds of result.
template<typename T>
std::string error(const std::variant<T, base::Error>& result)
{
    return std::holds_alternative<base::Error>(result) ? std::get<base::Error>(result).message : "ok";
}

class TesterTest : public ::testing::Test
{
protected:
    // Leaves one enabled session "s" on policy "m". Its hash "hm" lets tests recognise this build
    // later.
    void SetUp() override
    {
        m_builder->set("m", routertest::markingPolicy("m", "hm"));
        ASSERT_EQ(m_tester.addEntry(post("s", "m"), false), std::nullopt);
        ASSERT_EQ(m_tester.enableEntry("s"), std::nullopt);
    }

    static test::EntryPost post(const std::string& name, const std::string& ns)
    {
        return test::EntryPost {name, cm::store::NamespaceId(ns), std::nullopt, 60};
    }

    // Declared before m_tester, whose initialiser uses it. It also keeps the builder alive for
    // rebuilds made after SetUp.
    std::shared_ptr<FakeBuilder> m_builder {std::make_shared<FakeBuilder>()};
    Tester m_tester {std::make_shared<EnvironmentBuilder>(m_builder, std::make_shared<bk::rx::ControllerMaker>())};
};

TEST_F(TesterTest, TraceLevelsDecideWhatIsKept)
{
    struct Case
    {
        Level level;
        std::unordered_set<std::string> assets;
        // How many assets the output should list.
        std::size_t listed;
        // The trace texts expected for the listed asset.
        std::vector<std::string> texts;
    };
    // NONE lists nothing, ASSET_ONLY lists the asset and its success without texts, and ALL adds
    // the texts.
    const std::vector<Case> cases {
        {Level::NONE, {}, 0, {}},
        {Level::ASSET_ONLY, {"decoder/m/0"}, 1, {}},
        {Level::ALL, {"decoder/m/0"}, 1, {"m ran"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.level));
        auto result = m_tester.ingestTest(std::make_shared<json::Json>("{}"), {c.level, c.assets, "s"});
        ASSERT_EQ(error(result), "ok");
        const auto& output = std::get<test::Output>(result);
        // The policy's mark is there at all three levels, so tracing does not decide whether the
        // event is processed.
        EXPECT_EQ(output.event->getBool("/marks/m"), true);
        ASSERT_EQ(output.traces.size(), c.listed);
        // With no traces expected there is no front element, and reading it would be undefined.
        if (c.listed != 0)
        {
            EXPECT_EQ(output.traces.front().asset, "decoder/m/0");
            EXPECT_TRUE(output.traces.front().success);
            EXPECT_EQ(output.traces.front().traces, c.texts);
        }
    }
}

TEST_F(TesterTest, AnUntracedAssetRefusesTheRunAndTheNextRunStartsClean)
{
    auto event = std::make_shared<json::Json>("{}");
    // One known and one unknown asset: a single unknown name is enough to refuse the whole run.
    const auto refused = m_tester.ingestTest(std::move(event), {Level::ALL, {"decoder/m/0", "nope"}, "s"});
    EXPECT_EQ(error(refused), "Traceable not found");
    // A refused run leaves the document with the caller, and unmarked, so the policy did not run
    // on it.
    ASSERT_TRUE(event);
    EXPECT_EQ(event->str(), "{}");

    const auto result = m_tester.ingestTest(std::make_shared<json::Json>("{}"), {Level::ALL, {"decoder/m/0"}, "s"});
    ASSERT_EQ(error(result), "ok");
    // Exactly one "m ran" is expected. A subscription or text left over from the refused run could
    // show up here as an extra entry.
    EXPECT_EQ(std::get<test::Output>(result).traces.front().traces, (std::vector<std::string> {"m ran"}));

    EXPECT_EQ(error(m_tester.ingestTest(nullptr, {Level::NONE, {}, "s"})), "Event cannot be empty");
}

TEST_F(TesterTest, SessionsBuiltLaterAreEnabledAfterARebuild)
{
    // Policy "n" is not registered yet; the true keeps the session without a build.
    ASSERT_EQ(m_tester.addEntry(post("later", "n"), true), std::nullopt);
    const auto entry = std::get<test::Entry>(m_tester.getEntry("later"));
    EXPECT_EQ(entry.state, State::DISABLED);
    EXPECT_EQ(entry.hash, "");
    EXPECT_EQ(error(m_tester.enableEntry("later")), "The 'later' environment is not builded");
    EXPECT_EQ(error(m_tester.ingestTest(std::make_shared<json::Json>("{}"), {Level::NONE, {}, "later"})),
              "The 'later' environment is not enabled");
    EXPECT_EQ(error(m_tester.getAssets("later")), "The 'later' environment is not builded");
    // Unlike the route table, which is handed a finished environment, the tester builds it here,
    // so a missing policy comes back as an error of this call.
    EXPECT_EQ(error(m_tester.rebuildEntry("later")),
              "Failed to create the 'later' environment: no policy for n");

    m_builder->set("n", routertest::markingPolicy("n", "hn"));
    ASSERT_EQ(m_tester.rebuildEntry("later"), std::nullopt);
    ASSERT_EQ(m_tester.enableEntry("later"), std::nullopt);
    EXPECT_EQ(std::get<test::Entry>(m_tester.getEntry("later")).hash, "hn");
    EXPECT_EQ(std::get<std::unordered_set<std::string>>(m_tester.getAssets("later")),
              (std::unordered_set<std::string> {"decoder/n/0"}));
    // Policy "m" would build, so the name in use is the cause of this refusal.
    EXPECT_EQ(error(m_tester.addEntry(post("later", "m"), false)), "The 'later' environment already exists.");
    EXPECT_EQ(error(m_tester.addEntry(post("other", "q"), false)),
              "Failed to create the testing environment: no policy for q");
}

TEST_F(TesterTest, RenamesKeepTheSessionAndErrorsCutLongNames)
{
    ASSERT_TRUE(m_tester.updateLastUsed("s", 42));
    // Renaming to the same name is refused, because the target name is already in the table.
    EXPECT_EQ(error(m_tester.renameEntry("s", "s")), "Error renaming session: The 's' environment already exists");
    EXPECT_EQ(error(m_tester.renameEntry("x", "y")), "Error renaming session: The 'x' environment does not exist");
    // The session moves as it is: the checks below find it still enabled, with its last use of 42
    // and its hash, under the new name only.
    ASSERT_EQ(m_tester.renameEntry("s", "t"), std::nullopt);
    EXPECT_EQ(error(m_tester.getEntry("s")), "The 's' environment does not exist.");
    const auto moved = std::get<test::Entry>(m_tester.getEntry("t"));
    EXPECT_EQ(moved.name, "t");
    EXPECT_EQ(moved.state, State::ENABLED);
    EXPECT_EQ(moved.lastUse, 42U);
    EXPECT_EQ(moved.hash, "hm");

    const std::string longName(200, 'n');
    // Long names are cut in error texts: of 200 characters the first 128 are kept, followed by the
    // full length in bytes.
    EXPECT_EQ(error(m_tester.removeEntry(longName)),
              "The '" + std::string(128, 'n') + "... (200 bytes)' environment does not exist.");

    EXPECT_FALSE(m_tester.updateLastUsed("nope", 1));
    // A time in the future is not stored as given but lowered to the current time, while the 42
    // used above was kept unchanged.
    ASSERT_TRUE(m_tester.updateLastUsed("t", std::numeric_limits<std::uint64_t>::max()));
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The clock may move on between the update and this reading, hence the tolerance of 2 seconds.
    EXPECT_NEAR(static_cast<double>(std::get<test::Entry>(m_tester.getEntry("t")).lastUse), static_cast<double>(now), 2);
}

class TesterWorkerTest : public testutils::LogCapture
{
protected:
    using Answer = std::variant<test::Output, base::Error>;

    // Queues one request as a caller of the worker would and returns a future for its answer. The
    // session argument overwrites the name in the options, so tests pass an empty one there.
    std::future<Answer> run(const std::string& session, test::Options options, bool throwInCallback = false)
    {
        // std::promise cannot be copied. Sharing it lets the callback be copied and keeps the
        // promise alive after this function returns.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        options.environmentName = session;
        m_queue->tryPush(std::make_shared<std::tuple<std::shared_ptr<json::Json>, test::Options, test::TestCallback>>(
            std::make_shared<json::Json>("{}"),
            options,
            [promise, throwInCallback](Answer&& answer)
            {
                // The answer must be set before the throw below, or the test would wait for an
                // answer that never comes.
                promise->set_value(std::move(answer));
                if (throwInCallback)
                {
                    throw std::runtime_error("handler gone");
                }
            }));
        return future;
    }

    std::shared_ptr<FakeBuilder> m_builder {std::make_shared<FakeBuilder>()};
    // Shared between the worker and run(), so requests can be queued whether or not the worker is
    // running.
    std::shared_ptr<fastqueue::StdQueue<test::TestRequest>> m_queue {
        std::make_shared<fastqueue::StdQueue<test::TestRequest>>(8192)};
};

TEST_F(TesterWorkerTest, FailuresOfTermsAndCallbacksLeaveTheTesterServing)
{
    m_builder->set("t",
                   [](bool) -> std::shared_ptr<builder::IPolicy>
                   {
                       // Throws an int, which a handler for std::exception alone would not catch.
                       auto boom = routertest::EventTerm::create(
                           "boom", [](std::shared_ptr<json::Json>) -> routertest::Result { throw 7; });
                       return std::make_shared<routertest::FakePolicy>(
                           "h", std::unordered_set<base::Name> {base::Name("decoder/t/0")},
                           base::Chain::create("decoder/t/0", {boom}));
                   });
    TesterWorker worker(std::make_shared<EnvironmentBuilder>(m_builder, std::make_shared<bk::rx::ControllerMaker>()),
                        m_queue);
    ASSERT_EQ(worker.get()->addEntry(test::EntryPost {"s", cm::store::NamespaceId("t"), std::nullopt, 1}, false),
              std::nullopt);
    ASSERT_EQ(worker.get()->enableEntry("s"), std::nullopt);
    worker.start();
    // Starting a running worker again must change nothing, and the same holds for the second stop
    // below.
    worker.start();

    auto thrown = run("s", {Level::ALL, {"decoder/t/0"}, ""}, true);
    // Waiting with a limit turns a lost answer into a failed test; calling get() straight away
    // would block forever.
    ASSERT_EQ(thrown.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto output = std::get<test::Output>(thrown.get());
    ASSERT_EQ(output.traces.size(), 1U);
    // The throwing term becomes a failure in the asset's trace, and the run still ends with an
    // output instead of an error.
    EXPECT_EQ(output.traces.front().traces,
              (std::vector<std::string> {"[boom] -> Failure: operation throw exception."}));
    // The document was queued as {}, so these fields were filled in on its way through the worker.
    EXPECT_TRUE(output.event->getString("/kelto/event/id").has_value());
    EXPECT_TRUE(output.event->getString("/@timestamp").has_value());

    // Sent after a callback has thrown, so an answer here shows that the worker is still serving.
    auto missing = run("nope", {Level::NONE, {}, ""});
    ASSERT_EQ(missing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(std::get<base::Error>(missing.get()).message, "The 'nope' environment does not exist.");
    // The first answer is set before its callback throws, so the log line may not exist yet when
    // that future is ready. Looking after the second answer gives the worker time to write it.
    EXPECT_THAT(taken(), HasSubstr("Error when executing API callback: handler gone"));
    worker.stop();
    worker.stop();

    // Requests left at a stop are answered, not dropped.
    auto late = run("s", {Level::NONE, {}, ""});
    // A stopped worker can be started again. Stopping it at once leaves open whether it reaches
    // the queued request first.
    worker.start();
    worker.stop();
    ASSERT_EQ(late.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto answer = late.get();
    // Either kind of answer is accepted because it depends on that timing. What matters is the
    // wait above: the request was answered.
    EXPECT_TRUE(std::holds_alternative<test::Output>(answer) || std::holds_alternative<base::Error>(answer));
}
} // namespace
