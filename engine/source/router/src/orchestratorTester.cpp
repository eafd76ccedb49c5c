// The orchestrator's test side: test session changes, run checks and queueing test
// requests for the tester worker.
#include <router/orchestrator.hpp>

#include <limits>
#include <mutex>

#include <base/json.hpp>
#include <base/fastqueue/iqueue.hpp>

#include "itester.hpp"
#include "iworker.hpp"

namespace router
{
namespace
{
// Returned when a method finds no m_testerWorker, and also by checkTestRun once m_shutdown is set.
const base::Error NO_TESTER {"Tester worker is not available"};
const base::Error EMPTY_NAME {"Name cannot be empty"};

using Result = std::variant<test::Output, base::Error>;

// Lets the future overload of ingestTest report a refusal through its normal return type. The
// deferred launch starts no thread: the lambda runs on the thread that calls get() or wait(), and
// wait_for() reports deferred rather than ready.
std::future<Result> ready(base::Error error)
{
    return std::async(std::launch::deferred, [error = std::move(error)]() -> Result { return error; });
}
} // namespace

std::optional<base::Error> Orchestrator::postTestEntry(const test::EntryPost& entry)
{
    if (entry.name.empty())
    {
        return EMPTY_NAME;
    }
    std::unique_lock lock(m_mutex);
    if (!m_testerWorker)
    {
        return NO_TESTER;
    }
    const auto tester = m_testerWorker->get();
    if (auto error = tester->addEntry(entry, false))
    {
        return error;
    }
    if (auto error = tester->enableEntry(entry.name))
    {
        return error;
    }
    // Reached only after the tester has accepted the change, so an error from here concerns the
    // dump; the entry itself is already in place.
    return dumpTesterTable();
}

std::optional<base::Error> Orchestrator::deleteTestEntry(const std::string& name)
{
    std::unique_lock lock(m_mutex);
    if (name.empty())
    {
        return EMPTY_NAME;
    }
    if (!m_testerWorker)
    {
        return NO_TESTER;
    }
    if (auto error = m_testerWorker->get()->removeEntry(name))
    {
        return error;
    }
    return dumpTesterTable();
}

std::variant<test::Entry, base::Error> Orchestrator::getTestEntry(const std::string& name) const
{
    if (name.empty())
    {
        return EMPTY_NAME;
    }
    std::shared_lock lock(m_mutex);
    if (!m_testerWorker)
    {
        return NO_TESTER;
    }
    return m_testerWorker->get()->getEntry(name);
}

// A failed rebuild returns early, so enableEntry runs only on an entry that was just rebuilt.
// Unlike add, delete and rename, success here does not dump the table.
std::optional<base::Error> Orchestrator::reloadTestEntry(const std::string& name)
{
    if (name.empty())
    {
        return EMPTY_NAME;
    }
    std::unique_lock lock(m_mutex);
    if (!m_testerWorker)
    {
        return NO_TESTER;
    }
    const auto tester = m_testerWorker->get();
    if (auto error = tester->rebuildEntry(name))
    {
        return error;
    }
    return tester->enableEntry(name);
}

std::optional<base::Error> Orchestrator::renameTestEntry(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
    {
        return EMPTY_NAME;
    }
    std::unique_lock lock(m_mutex);
    if (!m_testerWorker)
    {
        return NO_TESTER;
    }
    if (auto error = m_testerWorker->get()->renameEntry(from, to))
    {
        return error;
    }
    return dumpTesterTable();
}

// The return type has no room for an error, so a missing tester looks the same to the caller as a
// tester without entries.
std::list<test::Entry> Orchestrator::getTestEntries() const
{
    std::shared_lock lock(m_mutex);
    if (!m_testerWorker)
    {
        return {};
    }
    return m_testerWorker->get()->getEntries();
}

std::variant<std::unordered_set<std::string>, base::Error> Orchestrator::getAssets(const std::string& name) const
{
    if (name.empty())
    {
        return EMPTY_NAME;
    }
    std::shared_lock lock(m_mutex);
    if (!m_testerWorker)
    {
        return NO_TESTER;
    }
    return m_testerWorker->get()->getAssets(name);
}

// Shared by both ingestTest overloads and run before either moves anything, so a refused call
// leaves the caller's event pointer intact.
std::optional<base::Error> Orchestrator::checkTestRun(const std::shared_ptr<json::Json>& event,
                                                      const test::Options& options) const
{
    if (!event)
    {
        return base::Error {"Event cannot be empty"};
    }
    if (options.environmentName.empty())
    {
        return base::Error {"Environment name cannot be empty"};
    }
    if (options.traceLevel == test::Options::TraceLevel::NONE && !options.assets.empty())
    {
        return base::Error {"Assets cannot be set if trace level is NONE"};
    }
    if (m_shutdown.load())
    {
        return NO_TESTER;
    }
    return std::nullopt;
}

bool Orchestrator::queueTest(test::TestRequest&& request, const std::string& environmentName)
{
    // Pushed before the production queue is looked at, so a worker woken by the empty element can
    // already find the request. A full test queue ends here, with no wake-up.
    if (!m_testQueue->tryPush(std::move(request)))
    {
        return false;
    }
    // The tester shares no wake-up with the production workers: an empty
    // element makes one of them go round.
    if (m_prodQueue->empty())
    {
        // The result can be ignored: if the queue filled up since the check above, its elements
        // already give the workers something to take.
        m_prodQueue->tryPush(IngestEvent {});
    }
    std::shared_lock lock(m_mutex);
    if (m_testerWorker)
    {
        m_testerWorker->get()->updateLastUsed(environmentName, std::numeric_limits<std::uint64_t>::max());
    }
    return true;
}

std::optional<base::Error>
Orchestrator::ingestTest(std::shared_ptr<json::Json>&& event, const test::Options& options, test::TestCallback callback)
{
    if (auto error = checkTestRun(event, options))
    {
        return error;
    }
    // The event and callback are moved here, so a full queue costs the caller both; the returned
    // error is then the only report.
    auto request = std::make_shared<std::tuple<std::shared_ptr<json::Json>, test::Options, test::TestCallback>>(
        std::move(event), options, std::move(callback));
    if (!queueTest(std::move(request), options.environmentName))
    {
        return base::Error {"Test queue is full"};
    }
    return std::nullopt;
}

std::future<Result> Orchestrator::ingestTest(std::shared_ptr<json::Json>&& event, const test::Options& options)
{
    if (auto error = checkTestRun(event, options))
    {
        return ready(std::move(*error));
    }
    // Shared because the callback needs the promise after this method has returned. The callback
    // may run only once, as a second set_value throws std::future_error; if it is destroyed
    // without running, get() on the future throws broken_promise.
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    auto request = std::make_shared<std::tuple<std::shared_ptr<json::Json>, test::Options, test::TestCallback>>(
        std::move(event), options, [promise](Result&& result) { promise->set_value(std::move(result)); });
    if (!queueTest(std::move(request), options.environmentName))
    {
        // No worker will fulfil the first promise, so its future is dropped for one that yields
        // the error.
        return ready(base::Error {"Test queue is full"});
    }
    return future;
}
} // namespace router
