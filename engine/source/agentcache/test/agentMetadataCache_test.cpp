// Tests of the agent metadata cache: hits, updates, refused headers, the TTL cleanup,
// one document per text across threads, and its entries metric.
#include <agentcache/agentMetadataCache.hpp>
#include <agentcache/cacheMetrics.hpp>

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/json.hpp>
#include <fastmetrics/manager.hpp>
#include <fastmetrics/singletonRegistry.hpp>

using agentcache::AgentMetadataCache;
using Outcome = AgentMetadataCache::Outcome;
using namespace std::chrono_literals;

namespace
{
// Drives the cache with a hand-moved clock and checks its results, its size and the process-wide
// counters. The environment registers the metrics manager before the tests run, since the cache
// asks for its counters on construction. The fixture gives each test a new cache with a 300 second
// time-to-live, and header() builds the texts fed to it. The last two tests do without the
// fixture: one shares a cache between threads, the other destroys its cache while the metric is
// still registered.
class MetricsRegistry : public ::testing::Environment
{
public:
    void SetUp() override { base::PtrSingleton<fastmetrics::IManager, fastmetrics::Manager>::registerInstance(); }
};
// Runs during static initialization, so the environment is known before the tests start;
// GoogleTest takes ownership of the object and deletes it.
const auto* const g_metrics = ::testing::AddGlobalTestEnvironment(new MetricsRegistry);

// Reads the counter under the same name the cache uses, through the same registered manager.
uint64_t counter(const std::string& name)
{
    return base::SingletonManagerRegistry::instance<fastmetrics::IManager>()->getCounter(name)->get();
}

// The extra text lands after the closed "kelto" value, so it must start with a comma and adds
// top-level members: an extra of ,"a":1 ends the header with }},"a":1}.
std::string header(const std::string& id, const std::string& extra = "")
{
    return R"({"kelto":{"agent":{"id":")" + id + R"(","name":"web"}})" + extra + "}";
}

// Counters are process-wide: each test reads differences.
class AgentMetadataCacheTest : public ::testing::Test
{
protected:
    struct Counts
    {
        uint64_t hits, insertions, updates, evictions;
    };
    static Counts counts()
    {
        return {counter("agent.cache.hits"),
                counter("agent.cache.insertions"),
                counter("agent.cache.updates"),
                counter("agent.cache.evictions")};
    }

    // Declared before m_cache, whose clock reads it through this. It starts at zero and moves when
    // a test adds to it, so no test has to sleep.
    std::chrono::nanoseconds m_now {};
    AgentMetadataCache m_cache {300s, [this] { return m_now.count(); }};
};

TEST_F(AgentMetadataCacheTest, ConstructionChecks)
{
    // Turns the constructor's result into a string, the exception's text or "accepted", so that
    // each bound takes one comparison.
    const auto message = [](std::chrono::seconds ttl, portald::common::SteadyClock clock)
    {
        try
        {
            AgentMetadataCache cache(ttl, std::move(clock));
        }
        catch (const std::invalid_argument& e)
        {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    const std::string badTtl = "AgentMetadataCache: TTL must be > 0 and <= 86400 seconds";
    EXPECT_EQ(message(0s, portald::common::steadyNowNs), badTtl);
    EXPECT_EQ(message(-1s, portald::common::steadyNowNs), badTtl);
    EXPECT_EQ(message(86401s, portald::common::steadyNowNs), badTtl);
    EXPECT_EQ(message(1s, portald::common::steadyNowNs), "accepted");
    EXPECT_EQ(message(86400s, portald::common::steadyNowNs), "accepted");
    // The ttl is valid here because it is checked first; a bad one would hide the clock's message.
    EXPECT_EQ(message(300s, {}), "AgentMetadataCache: clock function must be valid");
}

TEST_F(AgentMetadataCacheTest, HitsInsertionsAndUpdates)
{
    const auto before = counts();

    const auto first = m_cache.resolveHeader(header("001"));
    EXPECT_EQ(first.outcome, Outcome::Insertion);
    EXPECT_EQ(first.document->getString("/kelto/agent/name"), "web");

    // The text is built anew, so the hit depends on equal content, not on the same buffer. The
    // equal document pointers show that the stored document was handed out.
    const auto again = m_cache.resolveHeader(header("001"));
    EXPECT_EQ(again.outcome, Outcome::Hit);
    EXPECT_EQ(again.document.get(), first.document.get());

    EXPECT_EQ(m_cache.resolveHeader(header("002")).outcome, Outcome::Insertion);

    // A changed text of the same agent replaces its entry; the old text is parsed again.
    const auto changed = m_cache.resolveHeader(header("001", R"(,"groups":["a"])"));
    // The id "001" already has an entry, so a different text counts as an update although this
    // text was never seen before.
    EXPECT_EQ(changed.outcome, Outcome::Update);
    EXPECT_NE(changed.document.get(), first.document.get());
    const auto old = m_cache.resolveHeader(header("001"));
    EXPECT_EQ(old.outcome, Outcome::Update);
    EXPECT_NE(old.document.get(), first.document.get());
    // The replaced document stays valid for whoever holds it.
    EXPECT_EQ(first.document->getString("/kelto/agent/id"), "001");

    // The five calls above were an insertion, a hit, an insertion and two updates. Updates replace
    // an entry, so the size is the number of agents, 001 and 002.
    EXPECT_EQ(m_cache.size(), 2U);
    const auto after = counts();
    EXPECT_EQ(after.hits - before.hits, 1U);
    EXPECT_EQ(after.insertions - before.insertions, 2U);
    EXPECT_EQ(after.updates - before.updates, 2U);
}

TEST_F(AgentMetadataCacheTest, RefusedHeaders)
{
    const std::string missing = "AgentMetadataCache: missing or non-string /kelto/agent/id in header";
    const std::string digits = "AgentMetadataCache: /kelto/agent/id must be a non-empty string of digits";
    const std::string dotted = "AgentMetadataCache: dotted header member names must not reach kelto.*";
    const std::vector<std::pair<std::string, std::string>> cases {
        {R"({"kelto":{"agent":{"id":7}}})", missing},
        {R"({"kelto":{"agent":{}}})", missing},
        {R"([1,2])", missing},
        {header(""), digits},
        {header("12a"), digits},
        {header("-1"), digits},
        {header("1 2"), digits},
        {header("1", R"(,"kelto.agent.name":"x")"), dotted},
        {header("1", R"(,"kelto.":"x")"), dotted},
        {R"({"kelto":{"agent":{"id":"1"},"a":{"b":{"c.d":1}}}})", dotted},
        {R"({"kelto":{"agent":{"id":"1"},"list":[{"x.y":1}]}})", dotted},
        // Duplicate names: every member counts, not only the last one.
        {R"({"kelto":{"agent":{"id":"1"}},"kelto":{"a.b":1}})", dotted},
    };
    const auto before = counts();
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        // The second attempt shows that the refused text was not stored: had the first one kept
        // it, the second would be a hit and reach ADD_FAILURE.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            try
            {
                m_cache.resolveHeader(text);
                ADD_FAILURE() << "accepted";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(e.what(), expected);
            }
        }
    }
    // Broken JSON fails while the document is built, before the cache's own checks, so the message
    // is the parser's.
    EXPECT_THAT([&] { m_cache.resolveHeader("{"); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("JSON document could not be parsed")));
    EXPECT_THAT([&] { m_cache.resolveHeader(""); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("JSON document could not be parsed")));
    EXPECT_EQ(m_cache.size(), 0U);
    const auto after = counts();
    EXPECT_EQ(after.insertions, before.insertions);
    EXPECT_EQ(after.hits, before.hits);
}

TEST_F(AgentMetadataCacheTest, AcceptedNames)
{
    // All texts go into one cache, so each has its own agent id; a repeated id would give an
    // update instead of an insertion. The dots here are harmless because they sit under other
    // top-level names or, in "tags", in a value and not in a member name.
    for (const auto& text : {header("0007"),
                             header("1", R"(,"host.name":"x")"),
                             header("2", R"(,"keltox.y":"x")"),
                             header("3", R"(,"":{"a.b":1})"),
                             header("4", R"(,"other":{"a.b":1})"),
                             std::string(R"({"kelto":{"agent":{"id":"5"},"tags":["a.b"]}})")})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(m_cache.resolveHeader(text).outcome, Outcome::Insertion);
    }
}

TEST_F(AgentMetadataCacheTest, CleanupRemovesEntriesPastTheirTtl)
{
    const auto before = counts();
    m_cache.resolveHeader(header("1"));
    m_cache.resolveHeader(header("2"));
    // At 200 s agent 1 is refreshed. At 350 s it has been idle for 150 s and stays, while agent 2
    // has been idle for 350 s, more than the 300 s allowed, and goes.
    m_now += 200s;
    m_cache.resolveHeader(header("1")); // a hit refreshes
    m_now += 150s;
    EXPECT_EQ(m_cache.cleanup(), 1U);
    EXPECT_EQ(m_cache.size(), 1U);
    EXPECT_EQ(counts().evictions - before.evictions, 1U);

    // The evicted agent is a new agent again; the kept one still hits.
    EXPECT_EQ(m_cache.resolveHeader(header("2")).outcome, Outcome::Insertion);
    // This hit also shows that cleanup left the kept agent's hash slot alone.
    EXPECT_EQ(m_cache.resolveHeader(header("1")).outcome, Outcome::Hit);
}

TEST_F(AgentMetadataCacheTest, CleanupKeepsAnEntryIdleExactlyItsTtl)
{
    const auto before = counts();
    m_cache.resolveHeader(header("1"));
    // The limit itself is still inside: an idle time of 300 s is not longer than the ttl, 301 s
    // is.
    m_now += 300s;
    EXPECT_EQ(m_cache.cleanup(), 0U);
    EXPECT_EQ(m_cache.size(), 1U);
    m_now += 1s;
    EXPECT_EQ(m_cache.cleanup(), 1U);
    EXPECT_EQ(m_cache.size(), 0U);
    EXPECT_EQ(counts().evictions - before.evictions, 1U);
}

// Several threads may parse the text at the same time, but the second lookup under the exclusive
// lock gives the later ones the document already stored. The entry is neither replaced nor evicted
// here, so all calls return the same pointer.
TEST(AgentMetadataCacheConcurrency, OneDocumentPerTextAcrossThreads)
{
    // Uses the default steady clock; the ttl plays no part because cleanup is not called.
    AgentMetadataCache cache(300s);
    const auto text = header("42");
    std::vector<std::shared_ptr<json::Json>> documents(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < documents.size(); ++i)
    {
        threads.emplace_back(
            [&, i]
            {
                for (int n = 0; n < 200; ++n)
                {
                    // Each thread writes just its own element of a vector that is already full
                    // size, so the writes need no lock. The last of the 200 results is the one
                    // that remains.
                    documents[i] = cache.resolveHeader(text).document;
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    // Read after the joins, which make the threads' writes visible here.
    for (const auto& document : documents)
    {
        EXPECT_EQ(document.get(), documents.front().get());
    }
    EXPECT_EQ(cache.size(), 1U);
}
} // namespace

TEST(AgentCacheMetrics, EntriesFollowTheCacheAndReadZeroOnceReleased)
{
    auto cache = std::make_shared<AgentMetadataCache>(60s);
    agentcache::registerCacheMetrics(cache);
    const auto metric = base::SingletonManagerRegistry::instance<fastmetrics::IManager>()->getMetric("agent.cache.entries");
    ASSERT_NE(metric, nullptr);
    // The metric can be read before the first header and gives the size of the empty cache.
    EXPECT_EQ(metric->value(), 0.0);
    cache->resolveHeader(header("001"));
    cache->resolveHeader(header("002"));
    EXPECT_EQ(metric->value(), 2.0);
    // Drops the test's strong pointer, the last one, since the metric's callback holds a weak one;
    // the cache is destroyed and the next read gives 0.
    cache.reset();
    EXPECT_EQ(metric->value(), 0.0);
}
