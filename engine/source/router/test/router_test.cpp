// Tests of one route table with a fake builder: priority order, documents per route,
// unique names, rebuilds, hot swaps and the environment builder's failures.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/logging/managerLog.hpp>
#include <bk/rx/controllerMaker.hpp>
#include <testutils/logCapture.hpp>

#include "fakeBuilder.hpp"
#include "router.hpp"

using namespace router;
using routertest::FakeBuilder;
using ::testing::HasSubstr;

namespace
{
// What one route saw: which document and what it held on arrival.
struct Seen
{
    // The tag given to recordingPolicy, which tells the routes apart.
    std::string tag;
    // Kept to compare addresses. The document may be gone once ingest returns, so it must not be
    // dereferenced.
    const json::Json* event;
    // The document's text copied on arrival, so later writes to the document do not change it.
    std::string content;
};

// Gives a maker whose policy has a single term: it notes the document, then marks it. Routes made
// with the same vector append to one list, so the order of its elements is the order in which the
// routes ran.
routertest::PolicyMaker recordingPolicy(const std::string& tag, std::shared_ptr<std::vector<Seen>> seen)
{
    // Captures by value, because the maker is kept by the fake builder and called after this
    // function has returned. The flag it receives does not change the policy.
    return [tag, seen](bool) -> std::shared_ptr<builder::IPolicy>
    {
        auto term = routertest::EventTerm::create("record",
                                                  [tag, seen](std::shared_ptr<json::Json> event)
                                                  {
                                                      // The text must be taken before the mark below is
                                                      // written. That way the content shows what earlier
                                                      // routes left in the document, and nothing of this
                                                      // route's own.
                                                      seen->push_back({tag, event.get(), event->str()});
                                                      // The mark makes sharing visible: if route "a"
                                                      // passed its own document on, "b" would record
                                                      // {"n":1,"a":true} instead of {"n":1}.
                                                      event->setBool(true, "/" + tag);
                                                      return routertest::Result(std::move(event), true);
                                                  });
        // For tag "a" this gives the hash "hash-a" and the asset "decoder/a/0". The asset set must
        // not be empty, since the environment builder refuses a policy without assets.
        return std::make_shared<routertest::FakePolicy>(
            "hash-" + tag, std::unordered_set<base::Name> {base::Name("decoder/" + tag + "/0")}, term);
    };
}

class RouterTest : public ::testing::Test
{
protected:
    // Registers policies for a, b and c and no others. Tests rely on names such as "d" and
    // "missing" having no policy, so adding them here would break the failure cases.
    void SetUp() override
    {
        for (const auto* tag : {"a", "b", "c"})
        {
            m_builder->set(tag, recordingPolicy(tag, m_seen));
        }
    }

    prod::EntryPost post(const std::string& name, const std::string& ns, std::size_t priority)
    {
        return prod::EntryPost {name, cm::store::NamespaceId(ns), priority, std::nullopt};
    }

    // Adding leaves a route disabled, so enabling is a second step. The ASSERT macros need a
    // function returning void, and a failed one leaves just this helper while the calling test
    // goes on.
    void addEnabled(const std::string& name, const std::string& ns, std::size_t priority)
    {
        // With false, a failed build refuses the add. With true, the route is kept unbuilt.
        ASSERT_EQ(m_router.addEntry(post(name, ns, priority), false), std::nullopt);
        ASSERT_EQ(m_router.enableEntry(name), std::nullopt);
    }

    // Turns success into "ok", so that a single comparison checks both whether a call failed and
    // with which text.
    static std::string error(const std::optional<base::Error>& result) { return result ? result->message : "ok"; }

    // Must stay above m_router, whose initialiser uses it, as members are initialised in order of
    // declaration. The fixture's handle also keeps the builder alive: an EnvironmentBuilder does
    // not, and would fail later builds.
    std::shared_ptr<FakeBuilder> m_builder {std::make_shared<FakeBuilder>()};
    // Shared with the terms of the policies, which hold their own handles to it.
    std::shared_ptr<std::vector<Seen>> m_seen {std::make_shared<std::vector<Seen>>()};
    Router m_router {std::make_shared<EnvironmentBuilder>(m_builder, std::make_shared<bk::rx::ControllerMaker>())};
};

TEST_F(RouterTest, EnabledRoutesRunInPriorityOrderEachOnItsOwnDocument)
{
    // Added as 30, 10, 20, so that running in order of insertion would give c, a, b and fail. A
    // lower number runs first.
    addEnabled("r30", "c", 30);
    addEnabled("r10", "a", 10);
    addEnabled("r20", "b", 20);

    auto event = std::make_shared<json::Json>(R"({"n":1})");
    // The address is noted now because the move below empties the pointer, and the checks need to
    // recognise the caller's document.
    const auto* original = event.get();
    m_router.ingest(std::move(event));
    // The table took the document over. With no route to take it, the caller would keep it, as
    // AnEventNoRouteTakesIsLoggedAtTrace shows.
    EXPECT_FALSE(event);
    ASSERT_EQ(m_seen->size(), 3U);
    const std::vector<std::string> order {(*m_seen)[0].tag, (*m_seen)[1].tag, (*m_seen)[2].tag};
    EXPECT_EQ(order, (std::vector<std::string> {"a", "b", "c"}));
    for (const auto& seen : *m_seen)
    {
        // Nothing a route writes reaches the next one.
        EXPECT_EQ(seen.content, R"({"n":1})") << seen.tag;
    }
    // The first two routes get copies and the last gets the original, so three routes cost two
    // copies.
    EXPECT_NE((*m_seen)[0].event, original);
    EXPECT_NE((*m_seen)[1].event, original);
    EXPECT_EQ((*m_seen)[2].event, original);
}

TEST_F(RouterTest, TheLastEnabledRouteGetsTheCallersDocument)
{
    addEnabled("r10", "a", 10);
    addEnabled("r20", "b", 20);
    // Left disabled although it has the highest number. The original must therefore go to r20, the
    // last route that runs, and not to the last one in the table.
    ASSERT_EQ(m_router.addEntry(post("r30", "c", 30), false), std::nullopt);

    auto event = std::make_shared<json::Json>("{}");
    const auto* original = event.get();
    m_router.ingest(std::move(event));
    ASSERT_EQ(m_seen->size(), 2U);
    EXPECT_NE((*m_seen)[0].event, original);
    EXPECT_EQ((*m_seen)[1].event, original);
    EXPECT_FALSE(event);
}

TEST_F(RouterTest, ARunHeldDeliversAsEventByEventAndAChangeWaitsForItsEnd)
{
    addEnabled("r10", "a", 10);
    addEnabled("r20", "b", 20);

    // Written by the changer thread and read by this one while both run, hence atomic.
    std::atomic<bool> changed {false};
    std::thread changer;
    // The thread is declared outside and joined after the held run. Joining it inside would
    // deadlock, because removeEntry waits for the hold to end while the hold would wait for the
    // thread.
    m_router.holdingRoutes(
        [&]
        {
            m_router.ingest(std::make_shared<json::Json>(R"({"n":1})"));
            changer = std::thread(
                [&]
                {
                    EXPECT_EQ(m_router.removeEntry("r10"), std::nullopt);
                    changed = true;
                });
            // A hold nested on the same thread runs at once.
            m_router.holdingRoutes([&] { m_router.ingest(std::make_shared<json::Json>(R"({"n":2})")); });
            // Gives the changer time to reach removeEntry. If it is slower than that, the check
            // below still passes, so a busy machine cannot cause a false failure.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(changed) << "the routes changed inside a held run";
            m_router.ingest(std::make_shared<json::Json>(R"({"n":3})"));
        });
    changer.join();
    // The waiting change is carried out once the hold ends; it is not refused or lost.
    EXPECT_TRUE(changed);
    // By now r10 is gone, so this event reaches "b" alone.
    m_router.ingest(std::make_shared<json::Json>(R"({"n":4})"));

    std::vector<std::string> seen;
    for (const auto& one : *m_seen)
    {
        // Joins the tag and the content, for example a{"n":1}, so that route order and event order
        // are checked in one comparison.
        seen.push_back(one.tag + one.content);
    }
    // Both routes finish one event before the next one starts: a and b see 1, then 2, then 3.
    // Delivery route by route would list all of a's events first.
    EXPECT_EQ(seen,
              (std::vector<std::string> {
                  R"(a{"n":1})", R"(b{"n":1})", R"(a{"n":2})", R"(b{"n":2})", R"(a{"n":3})", R"(b{"n":3})",
                  R"(b{"n":4})"}));
}

// Gives the tests taken(), the captured log. These tests build their own routers, as the policies
// and members of RouterTest are not available here.
class RouterLogTest : public testutils::LogCapture
{
};

TEST_F(RouterLogTest, AnEventNoRouteTakesIsLoggedAtTrace)
{
    // This table has no routes, so nothing is ever built with the fake builder.
    Router router(std::make_shared<EnvironmentBuilder>(std::make_shared<FakeBuilder>(),
                                                       std::make_shared<bk::rx::ControllerMaker>()));
    // The debug level is set through a free function and not on this router, so it would outlast
    // the test if it were not put back to 0 after the ingest.
    base::logging::setDebugLevel(2);
    auto event = std::make_shared<json::Json>(R"({"k":2})");
    router.ingest(std::move(event));
    base::logging::setDebugLevel(0);
    EXPECT_THAT(taken(), HasSubstr(R"(Event not processed: {"k":2})"));
    // An event that no route takes stays with the caller even though it was passed with std::move.
    EXPECT_TRUE(event);
    EXPECT_TRUE(router.getEntries().empty());
}

TEST_F(RouterLogTest, ARouteKeptUnbuiltIsAnErrorWithItsCause)
{
    const auto builder = std::make_shared<FakeBuilder>();
    Router router(std::make_shared<EnvironmentBuilder>(builder, std::make_shared<bk::rx::ControllerMaker>()));
    // Taking the log also empties it. This call drops what was written during construction, and
    // the one after the add drops the first error, without which the last check would find "ERROR"
    // again.
    taken();
    // This builder has no policy for "d", so the build fails, yet the add succeeds because the
    // last argument asks to keep the route unbuilt.
    ASSERT_EQ(router.addEntry(prod::EntryPost {"late", cm::store::NamespaceId("d"), 5, std::nullopt}, true),
              std::nullopt);
    EXPECT_THAT(taken(),
                HasSubstr("ERROR: [Router] Route 'late' (namespace 'd') could not be built and takes no events until "
                          "it is rebuilt: Failed to create environment with policy 'd': no policy for d"));
    // A refused add says nothing: its caller is told.
    EXPECT_TRUE(router.addEntry(prod::EntryPost {"other", cm::store::NamespaceId("d"), 6, std::nullopt}, false));
    EXPECT_EQ(taken().find("ERROR"), std::string::npos);
}

TEST_F(RouterTest, NamesAndPrioritiesAreUnique)
{
    ASSERT_EQ(m_router.addEntry(post("r10", "a", 10), false), std::nullopt);
    EXPECT_EQ(error(m_router.addEntry(post("other", "b", 10), false)), "The priority of the route  is already in use");
    EXPECT_EQ(error(m_router.addEntry(post("r10", "b", 11), false)), "The name of the route is already in use");
    // Both the name and the priority are taken here, and the name is the one reported.
    EXPECT_EQ(error(m_router.addEntry(post("r10", "b", 10), false)), "The name of the route is already in use");
    EXPECT_EQ(error(m_router.addEntry(post("x", "missing", 12), false)),
              "Failed to create the route: Failed to create environment with policy 'missing': no policy for missing");
    // None of the refused adds left an entry behind, including the one that failed while building.
    EXPECT_EQ(m_router.getEntries().size(), 1U);
}

TEST_F(RouterTest, PriorityChanges)
{
    ASSERT_EQ(m_router.addEntry(post("r10", "a", 10), false), std::nullopt);
    ASSERT_EQ(m_router.addEntry(post("r20", "b", 20), false), std::nullopt);
    ASSERT_EQ(m_router.addEntry(post("r30", "c", 30), false), std::nullopt);

    // The cases run in order on one table, so later ones depend on earlier ones. A route may be
    // given the priority it already has, and 1000 itself is accepted while 1001 is not.
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases {
        {"r10", 0, "Priority of the route cannot be 0"},
        {"r10", 1001, "Priority of the route cannot be greater than 1000"},
        {"r10", 20, "Failed to change the priority, it is already in use"},
        {"nope", 5, "The route not exist"},
        {"r10", 10, "ok"},
        {"r10", 1000, "ok"},
        {"r30", 15, "ok"},
    };
    for (const auto& [name, priority, expected] : cases)
    {
        EXPECT_EQ(error(m_router.changePriority(name, priority)), expected) << name << " " << priority;
    }
    std::vector<std::pair<std::string, std::size_t>> order;
    // The entries come back sorted by priority, not by insertion. After the cases r30 is at 15,
    // r20 is still at 20 and r10 has moved to 1000, which reverses the starting order.
    for (const auto& entry : m_router.getEntries())
    {
        order.emplace_back(entry.name, entry.priority);
    }
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::size_t>> {{"r30", 15}, {"r20", 20}, {"r10", 1000}}));
}

TEST_F(RouterTest, UnbuiltRoutesWaitForARebuildThenAnEnable)
{
    // Nothing is registered for "d" yet, so the route is kept without a build: it has an empty
    // hash and an update time of 0, and it cannot be enabled.
    ASSERT_EQ(m_router.addEntry(post("late", "d", 5), true), std::nullopt);
    auto entry = std::get<prod::Entry>(m_router.getEntry("late"));
    EXPECT_EQ(entry.state, State::DISABLED);
    EXPECT_EQ(entry.hash, "");
    EXPECT_EQ(entry.lastUpdate, 0);
    EXPECT_EQ(error(m_router.enableEntry("late")), "The route is not buided");

    m_builder->set("d", recordingPolicy("d", m_seen));
    EnvironmentBuilder environments(m_builder, std::make_shared<bk::rx::ControllerMaker>());
    // The router is handed an environment that is already built. Creating it is the caller's step,
    // and its failure would surface there as an exception.
    ASSERT_EQ(m_router.rebuildEntry("late", environments.create(cm::store::NamespaceId("d"))), std::nullopt);
    entry = std::get<prod::Entry>(m_router.getEntry("late"));
    // A rebuild fills in the hash and the update time but does not enable the route; that needs
    // its own call.
    EXPECT_EQ(entry.state, State::DISABLED);
    EXPECT_EQ(entry.hash, "hash-d");
    EXPECT_GT(entry.lastUpdate, 0);
    ASSERT_EQ(m_router.enableEntry("late"), std::nullopt);
    EXPECT_EQ(std::get<prod::Entry>(m_router.getEntry("late")).state, State::ENABLED);
}

TEST_F(RouterTest, HotSwapMovesAndEnables)
{
    ASSERT_EQ(m_router.addEntry(post("r", "a", 5), false), std::nullopt);
    EnvironmentBuilder environments(m_builder, std::make_shared<bk::rx::ControllerMaker>());
    // The route was never enabled, yet the swap enables it as well as replacing its namespace and
    // build.
    ASSERT_EQ(m_router.hotSwapNamespace("r", cm::store::NamespaceId("b"), environments.create(cm::store::NamespaceId("b"))),
              std::nullopt);
    const auto entry = std::get<prod::Entry>(m_router.getEntry("r"));
    EXPECT_EQ(entry.namespaceId.toStr(), "b");
    EXPECT_EQ(entry.state, State::ENABLED);
    EXPECT_EQ(entry.hash, "hash-b");

    m_router.ingest(std::make_shared<json::Json>("{}"));
    ASSERT_EQ(m_seen->size(), 1U);
    // The single record comes from "b", so the build for "a" no longer receives events under this
    // route.
    EXPECT_EQ((*m_seen)[0].tag, "b");

    // The environment itself builds without trouble, so the refusal comes from the missing route
    // alone.
    EXPECT_EQ(error(m_router.hotSwapNamespace(
                  "gone", cm::store::NamespaceId("b"), environments.create(cm::store::NamespaceId("b")))),
              "The route was removed during hot swap");
    ASSERT_EQ(m_router.removeEntry("r"), std::nullopt);
    EXPECT_EQ(error(m_router.removeEntry("r")), "The route not exist");
    m_router.ingest(std::make_shared<json::Json>("{}"));
    EXPECT_EQ(m_seen->size(), 1U);
}

TEST(EnvironmentBuilderTest, FailuresAndTheirTexts)
{
    auto builder = std::make_shared<FakeBuilder>();
    const auto maker = std::make_shared<bk::rx::ControllerMaker>();
    {
        std::weak_ptr<builder::IBuilder> gone;
        try
        {
            // The controller maker is null as well, but the message is the one about the builder.
            EnvironmentBuilder environments(gone, nullptr);
            FAIL();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Cannot create BuildEnvironment with a null builder");
        }
    }
    // Borrows a working expression from markingPolicy, so that the empty asset set is the sole
    // reason for the refusal.
    builder->set("empty",
                 [](bool) { return std::make_shared<routertest::FakePolicy>("h", std::unordered_set<base::Name> {},
                                                                             routertest::markingPolicy("x")(false)->expression()); });
    // std::out_of_range is a std::logic_error, not a std::runtime_error. It reaches the caller
    // with its own type, without being rewrapped in the "Failed to create environment" text.
    builder->set("logic", [](bool) -> std::shared_ptr<builder::IPolicy> { throw std::out_of_range("range"); });
    builder->set("none", [](bool) { return std::shared_ptr<builder::IPolicy>(); });
    EnvironmentBuilder environments(builder, maker);

    const std::vector<std::pair<std::string, std::string>> cases {
        {"empty", "Failed to create environment with policy 'empty': Policy 'empty' has no assets"},
        {"none", "Failed to create environment with policy 'none': Failed to build policy 'none'"},
    };
    for (const auto& [ns, text] : cases)
    {
        try
        {
            environments.create(cm::store::NamespaceId(ns));
            FAIL() << ns;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(e.what(), text);
        }
    }
    EXPECT_THROW(environments.create(cm::store::NamespaceId("logic")), std::out_of_range);

    // Drops the test's handle, after which the environment builder finds no builder. Policy
    // "empty" failed earlier for having no assets, so the changed text shows that the builder is
    // looked up at each create.
    builder.reset();
    try
    {
        environments.create(cm::store::NamespaceId("empty"));
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Failed to create environment with policy 'empty': The builder is not available");
    }
}

TEST_F(RouterTest, DestroyingTheTableStopsItsControllers)
{
    // Outlives the table below, so that the controller can still be called after the table is
    // gone.
    std::shared_ptr<bk::IController> kept;
    {
        EnvironmentBuilder environments(m_builder, std::make_shared<bk::rx::ControllerMaker>());
        auto environment = environments.create(cm::store::NamespaceId("a"));
        // Must be copied before the environment is moved into the table further down.
        kept = environment->controller;
        // A local table instead of m_router, because it has to be destroyed at the end of this
        // block while the test goes on.
        Router router(std::make_shared<EnvironmentBuilder>(m_builder, std::make_shared<bk::rx::ControllerMaker>()));
        ASSERT_EQ(router.addEntry(post("r", "a", 1), std::move(environment)), std::nullopt);
    }
    // Calls the controller directly, past any route. The policy's term would have recorded the
    // document, so an empty list shows that the controller was stopped.
    kept->ingest(std::make_shared<json::Json>("{}"));
    EXPECT_TRUE(m_seen->empty());
}
} // namespace

// Workers share a route's build: one that drops the route leaves it running
// for the others, and it stops when the last handle goes.
TEST_F(RouterTest, ASharedBuildRunsUntilItsLastHandleGoes)
{
    addEnabled("r", "a", 10);
    Router other {std::make_shared<EnvironmentBuilder>(m_builder, std::make_shared<bk::rx::ControllerMaker>())};
    // Hands over the existing build, so the second table adds the route without building. That is
    // why the build count below stays at 1.
    ASSERT_EQ(other.addEntry(post("r", "a", 10), m_router.shareEnvironment("r")), std::nullopt);
    ASSERT_EQ(other.enableEntry("r"), std::nullopt);
    EXPECT_EQ(m_builder->builds(), 1);
    // An unknown name gives a null handle, so callers have to check before using it.
    EXPECT_EQ(other.shareEnvironment("missing"), nullptr);

    ASSERT_EQ(m_router.removeEntry("r"), std::nullopt);
    other.ingest(std::make_shared<json::Json>("{}"));
    ASSERT_EQ(m_seen->size(), 1U) << "the other handle keeps the build running";

    // Taken before the route is removed, so the build still has a handle when the table lets go of
    // its own.
    auto last = other.shareEnvironment("r");
    // Holding the controller does not count as a handle on the build: it stays callable but is
    // stopped once the environment goes.
    const auto controller = last->controller;
    ASSERT_EQ(other.removeEntry("r"), std::nullopt);
    controller->ingest(std::make_shared<json::Json>("{}"));
    // The count rises from 1 to 2, so removing the route from both tables did not stop the build
    // while this handle existed.
    EXPECT_EQ(m_seen->size(), 2U);
    last.reset();
    controller->ingest(std::make_shared<json::Json>("{}"));
    EXPECT_EQ(m_seen->size(), 2U) << "stopped with its last handle";
}
