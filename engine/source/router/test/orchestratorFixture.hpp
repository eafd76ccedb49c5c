// The fixture of the orchestrator tests: metrics, an event log, a file store, options
// and helpers for routes, sessions and stored tables.
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <bk/rx/controllerMaker.hpp>
#include <fastmetrics/manager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <base/fastqueue/stdqueue.hpp>
#include <router/orchestrator.hpp>
#include <store/fileDriver/fileDriver.hpp>
#include <store/store.hpp>
#include <testutils/logCapture.hpp>
#include <testutils/tempDir.hpp>

#include "fakeBuilder.hpp"

namespace routertest
{
// Gives router tests a working orchestrator setup on real files and queues, with builds and time
// under the test's control. The fixture's members are the parts that options() hands over, so a
// test may replace a queue or the store before calling make(). Policies from loggingPolicy write
// into an EventLog that the test reads back. Metrics live in one process-wide manager, registered
// on first use and cleared before each test. The free helpers build short entries and turn results
// into text for comparing.
inline fastmetrics::IManager& metrics()
{
    // The static's initializer runs once, however many tests and threads ask for the manager.
    static const bool registered = []
    {
        base::PtrSingleton<fastmetrics::IManager, fastmetrics::Manager>::registerInstance();
        return true;
    }();
    (void)registered;
    return *base::SingletonManagerRegistry::instance<fastmetrics::IManager>();
}

inline double metric(const std::string& name)
{
    const auto found = metrics().getMetric(name);
    // A missing metric reads as -1, so a test expecting 0 fails when the metric was not
    // registered.
    return found ? found->value() : -1.0;
}

// Waits up to five seconds for the condition.
inline bool eventually(const std::function<bool()>& condition)
{
    // The steady clock keeps the limit right when the system time changes, and it is apart from
    // the fixture's fake clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The events a policy saw, across worker threads.
class EventLog
{
public:
    void add(const json::Json& event)
    {
        std::lock_guard lock(m_mutex);
        // Stores a copy, because the event itself goes on through the policy and may still change.
        m_events.push_back(event);
    }
    std::vector<json::Json> events() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so a test can walk it while workers go on adding.
        return m_events;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<json::Json> m_events;
};

// The trace flag is ignored: "SUCCESS" is reported on each run. The log is shared, so it outlives
// the test's own pointer if a policy still holds it.
inline PolicyMaker loggingPolicy(const std::string& tag, std::shared_ptr<EventLog> log, std::string hash = "h")
{
    return [tag, log, hash](bool) -> std::shared_ptr<builder::IPolicy>
    {
        auto term = EventTerm::create("log",
                                      [log](std::shared_ptr<json::Json> event)
                                      {
                                          log->add(*event);
                                          return Result(std::move(event), "SUCCESS", true);
                                      });
        return std::make_shared<FakePolicy>(
            hash, std::unordered_set<base::Name> {base::Name("decoder/" + tag + "/0")}, base::Chain::create("decoder/" + tag + "/0", {term}));
    };
}

// A real store on files in a fresh directory, a fake builder, real queues and
// a fake monotonic clock; metrics start empty for every test.
class OrchestratorFixture : public testutils::LogCapture
{
protected:
    void SetUp() override
    {
        testutils::LogCapture::SetUp();
        // The manager is shared by the tests of the process; counts of an earlier test would
        // otherwise leak in.
        metrics().clear();
    }

    void TearDown() override
    {
        if (m_orchestrator)
        {
            // Workers are stopped before the log capture is torn down and before the fixture's
            // other members go.
            m_orchestrator->requestShutdown();
            m_orchestrator.reset();
        }
        testutils::LogCapture::TearDown();
    }

    router::Orchestrator::Options options(int threads = 1)
    {
        router::Orchestrator::Options o;
        o.numThreads = threads;
        o.store = m_store;
        o.builder = m_builder;
        o.controllerMaker = m_maker;
        o.prodQueue = m_prodQueue;
        o.testQueue = m_testQueue;
        o.testTimeout = 1000;
        // Captures the shared counter and not the fixture, so the clock stays valid as long as the
        // orchestrator holds it.
        o.clock = [now = m_now] { return now->load(); };
        return o;
    }

    std::shared_ptr<router::Orchestrator> make(int threads = 1)
    {
        return std::make_shared<router::Orchestrator>(options(threads));
    }

    // Follows the file store's layout for the document "router/<table>/0", so tests can plant or
    // read a table without the store.
    std::filesystem::path tablePath(const std::string& table) const { return m_dir.path() / "router" / table / "0"; }

    std::string fileText(const std::string& table) const
    {
        std::ifstream file(tablePath(table));
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::string storedTable(const std::string& table) const
    {
        const auto doc = m_store->readDoc("router/" + table + "/0");
        // Any read error gives "missing", which differs from "[]", the text of a stored empty
        // table.
        return std::holds_alternative<json::Json>(doc) ? std::get<json::Json>(doc).str() : "missing";
    }

    // Must stay above m_store, whose initializer uses this path; the directory is also removed
    // after the store is gone.
    testutils::TempDir m_dir {"kelto-router"};
    std::shared_ptr<store::IStore> m_store {
        std::make_shared<store::Store>(std::make_shared<store::drivers::FileDriver>(m_dir.path(), true))};
    std::shared_ptr<FakeBuilder> m_builder {std::make_shared<FakeBuilder>()};
    std::shared_ptr<bk::IControllerMaker> m_maker {std::make_shared<bk::rx::ControllerMaker>()};
    std::shared_ptr<fastqueue::IQueue<router::IngestEvent>> m_prodQueue {
        std::make_shared<fastqueue::StdQueue<router::IngestEvent>>(8192)};
    std::shared_ptr<fastqueue::IQueue<router::test::TestRequest>> m_testQueue {
        std::make_shared<fastqueue::StdQueue<router::test::TestRequest>>(8192)};
    // Nanoseconds, starting at 1000 seconds; time stands still until a test adds to it.
    std::shared_ptr<std::atomic<std::int64_t>> m_now {std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000)};
    // Empty until a test assigns make(), so the test can change the parts first.
    std::shared_ptr<router::Orchestrator> m_orchestrator;
};

inline router::prod::EntryPost route(const std::string& name, const std::string& ns, std::size_t priority)
{
    return {name, cm::store::NamespaceId(ns), priority, std::nullopt};
}

inline router::test::EntryPost session(const std::string& name, const std::string& ns)
{
    // The last value is the lifetime, which the stored table shows as "lifetime":60.
    return {name, cm::store::NamespaceId(ns), std::nullopt, 60};
}

inline std::string error(const std::optional<base::Error>& result)
{
    return result ? result->message : "ok";
}

// Serves calls that return a value or an error; "ok" stands for any value, so the value needs its
// own check.
template<typename T>
std::string error(const std::variant<T, base::Error>& result)
{
    return std::holds_alternative<base::Error>(result) ? std::get<base::Error>(result).message : "ok";
}
} // namespace routertest
