// UpgradeService and UpgradeApi: requests admitted, queued, served and answered.
#include "upgradeService.hpp"

#include <algorithm>
#include <cstddef>

#include <json_nesting/jsonNesting.hpp>

#include "moduleLogFns.hpp"
#include "upgradeOrchestrator.hpp"

namespace job_registry::upgrade
{
namespace
{
// Admits upgrade requests, queues them and runs them on worker threads, answering through the
// responder that came with each request. UpgradeApi parses and validates on the calling thread,
// then submits; a worker later takes the job, hands it to the orchestrator and sends the outcomes.
// One mutex guards the queue, the worker list, the stop flag and the count of refused requests,
// and it is released while a batch runs. Jobs submitted before start wait in the queue, and stop
// answers those no worker has taken.
constexpr std::size_t MAX_DEPTH = 256;
} // namespace

UpgradeService::UpgradeService(UpgradeOrchestrator& orchestrator, Settings settings, Options options)
    : m_orchestrator(orchestrator)
    , m_settings(std::move(settings))
    , m_options(options)
{
    // Without a worker the queue would never drain, and a depth of 0 would refuse every request,
    // so both are raised to at least 1.
    m_options.workers = std::max(m_options.workers, 1);
    m_options.queueDepth = std::max<std::uint64_t>(m_options.queueDepth, 1);
}

UpgradeService::~UpgradeService()
{
    stop();
}

void UpgradeService::answer(const Responder& responder, std::string body)
{
    if (responder)
    {
        // Refusals also go out with HTTP status 200; the error is in the body.
        responder->send(kelto::uds_http::HttpResponse::json(200, std::move(body)));
    }
}

std::vector<std::int32_t> UpgradeService::agentsOf(const Request& request)
{
    // Works for both request kinds because each has an agents member, which a further kind would
    // need too. The list is returned as a copy and outlives the request.
    return std::visit([](const auto& value) { return value.agents; }, request);
}

void UpgradeService::start()
{
    std::lock_guard lock(m_mutex);
    // A repeated call while workers exist does nothing. The stop flag is never reset, so workers
    // started after stop return as soon as they find the queue empty.
    if (!m_workers.empty())
    {
        return;
    }
    for (std::int32_t i = 0; i < m_options.workers; ++i)
    {
        m_workers.emplace_back([this] { workerLoop(); });
    }
}

// Must not be called from a worker, since a thread cannot join itself.
void UpgradeService::stop()
{
    std::deque<Job> queued;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_workers.empty())
        {
            return;
        }
        m_stopping = true;
        // Taking the queue and the threads out under the lock gives each job and thread one owner:
        // a job is either here or already with a worker. The joins then run unlocked, which
        // workers need in order to take the mutex and leave.
        queued.swap(m_queue);
        workers.swap(m_workers);
    }
    // Requested before the joins so that a batch still running can see it; that batch is answered
    // by its own worker.
    m_stopToken.requestStop();
    m_wake.notify_all();
    for (auto& job : queued)
    {
        // A failing answer must not skip the remaining jobs or the joins below, because destroying
        // a joinable thread ends the process.
        try
        {
            answer(job.responder, buildUniformResponse(UpgradeError::CommunicationError, agentsOf(job.request)));
        }
        catch (...)
        {
        }
    }
    for (auto& worker : workers)
    {
        worker.join();
    }
}

bool UpgradeService::submit(Request request, Responder responder)
{
    std::lock_guard lock(m_mutex);
    // The depth counts waiting jobs only, not those being run. Refusals during shutdown add to the
    // same counter as those for a full queue.
    if (m_stopping || m_queue.size() >= m_options.queueDepth)
    {
        ++m_shed;
        return false;
    }
    m_queue.push_back({std::move(request), std::move(responder)});
    m_wake.notify_one();
    return true;
}

std::uint64_t UpgradeService::queueDepth() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

std::uint64_t UpgradeService::shedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_shed;
}

void UpgradeService::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        if (m_stopping && m_queue.empty())
        {
            return;
        }
        if (!m_queue.empty())
        {
            auto job = std::move(m_queue.front());
            m_queue.pop_front();
            // Running unlocked lets other workers take jobs and submit accept new ones during a
            // long batch.
            lock.unlock();
            run(job);
            lock.lock();
            continue;
        }
        // No wake-up is lost, because the lock is held from the checks above until the wait
        // begins. A spurious one only repeats the checks.
        m_wake.wait(lock);
    }
}

void UpgradeService::run(Job& job)
{
    try
    {
        // Settings are fetched when the batch starts, not when it was queued, so each batch uses
        // the values current at that time. Fixed values are used when no source was given.
        const auto settings = m_settings ? m_settings() : PortaldSettings {false, false, -1};
        const auto outcomes = std::visit([&](const auto& request)
                                         { return m_orchestrator.process(request, settings, m_stopToken); },
                                         job.request);
        answer(job.responder, buildResponse(UpgradeError::Success, outcomes));
        return;
    }
    catch (const std::exception& e)
    {
        Log::error(upgradeLogFn(), "Unhandled error running an upgrade batch: %s", KELTO_LOG_SITE, e.what());
    }
    catch (...)
    {
        Log::error(upgradeLogFn(), "Unhandled non-standard error running an upgrade batch", KELTO_LOG_SITE);
    }
    // Each agent still gets an answer after a failed batch. Nothing may escape from here, as an
    // exception leaving the thread function would end the process.
    try
    {
        answer(job.responder, buildUniformResponse(UpgradeError::CommunicationError, agentsOf(job.request)));
    }
    catch (...)
    {
    }
}

UpgradeApi::UpgradeApi(UpgradeService& service, portald::common::SystemClock clock, bool enabled)
    : m_service(service)
    , m_clock(std::move(clock))
    , m_enabled(enabled)
{
}

void UpgradeApi::handleUpgrade(std::shared_ptr<const kelto::uds_http::HttpRequest> request,
                               UpgradeService::Responder responder)
{
    handle(request, responder, false);
}

void UpgradeApi::handleUpgradeCustom(std::shared_ptr<const kelto::uds_http::HttpRequest> request,
                                     UpgradeService::Responder responder)
{
    handle(request, responder, true);
}

void UpgradeApi::handle(const std::shared_ptr<const kelto::uds_http::HttpRequest>& request,
                        const UpgradeService::Responder& responder,
                        bool custom)
{
    try
    {
        // Nesting is checked on the raw text, so a body that is too deep never reaches the parser.
        if (!request || !json_nesting::nestsWithin(request->body, MAX_DEPTH))
        {
            UpgradeService::answer(responder, buildFailureResponse(UpgradeError::ParseError, {}));
            return;
        }
        // Exceptions are switched off for parsing, so malformed text comes back as a discarded
        // value; comments in the JSON count as malformed.
        const auto body = nlohmann::json::parse(request->body, nullptr, false, false);
        if (body.is_discarded())
        {
            UpgradeService::answer(responder, buildFailureResponse(UpgradeError::ParseError, {}));
            return;
        }
        // Without a clock, now is 0, and a request time above 60 is refused as being in the
        // future.
        const auto now = m_clock ? portald::common::epochSeconds(m_clock()) : 0;
        UpgradeService::Request admitted;
        if (custom)
        {
            auto parsed = parseUpgradeCustomRequest(body, now);
            if (!parsed.value)
            {
                UpgradeService::answer(responder, buildFailureResponse(parsed.error, parsed.message));
                return;
            }
            admitted = std::move(*parsed.value);
        }
        else
        {
            auto parsed = parseUpgradeRequest(body, now);
            if (!parsed.value)
            {
                UpgradeService::answer(responder, buildFailureResponse(parsed.error, parsed.message));
                return;
            }
            admitted = std::move(*parsed.value);
        }
        // Copied before submit, which takes the request by move and leaves nothing to list the
        // agents from if it refuses.
        const auto agents = UpgradeService::agentsOf(admitted);
        // Checked after validation, so a malformed request gets its own error even when upgrades
        // are disabled.
        if (!m_enabled)
        {
            UpgradeService::answer(responder, buildUniformResponse(UpgradeError::NotStarted, agents));
            return;
        }
        // The responder is passed as a copy, so it is still usable below. After a successful
        // submit the service owes the answer, and sending one here would make two.
        if (m_service.submit(std::move(admitted), responder))
        {
            return;
        }
        Log::warning(upgradeLogFn(),
                     "Refusing an upgrade request for %zu agents: the queue is full.",
                     KELTO_LOG_SITE,
                     agents.size());
        UpgradeService::answer(responder, buildUniformResponse(UpgradeError::CommunicationError, agents));
        return;
    }
    catch (const std::exception& e)
    {
        Log::error(upgradeLogFn(), "Unhandled error admitting an upgrade request: %s", KELTO_LOG_SITE, e.what());
    }
    catch (...)
    {
        Log::error(upgradeLogFn(), "Unhandled non-standard error admitting an upgrade request", KELTO_LOG_SITE);
    }
    try
    {
        // The agents may not be known at this point, so the answer is a single item without an
        // agent.
        UpgradeService::answer(responder, buildFailureResponse(UpgradeError::NotStarted, {}));
    }
    catch (...)
    {
    }
}

} // namespace job_registry::upgrade
