// Fetches agents' pending tasks from the job registry over its Unix socket for the
// control handler, skipping fetches while the registry's ticket has not moved.
#include <portald/control/taskClient.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <portald/downstream/asioUdsHttpClient.hpp>
#include <portald/downstream/downstreamConfig.hpp>
#include <portald/downstream/iDownstreamClient.hpp>

#include "pendingTasksAnswer.hpp"
#include "throttledLog.hpp"

namespace portald::control
{
namespace
{
using Clock = std::chrono::steady_clock;
using downstream::DownstreamError;

// Past every timeout of the exchange: only a client that lost its I/O thread gets here.
constexpr std::int32_t kHandOverGraceMs = 1000;

const Log::LogFn& logger()
{
    static const Log::LogFn instance("kelto-manager-portald:task-client");
    return instance;
}

// A function holds this throttle because failBadAnswer is a template: a static inside it would
// exist once per lambda type, and each kind of bad answer would then be throttled on its own.
common::LogThrottle& badAnswerThrottle()
{
    static common::LogThrottle throttle;
    return throttle;
}

struct Request
{
    unsigned agentId;
    TaskClient::Callback callback;
};

// Where the HTTP client's completion leaves its outcome; shared so a late one finds it alive.
struct HandOver
{
    // Guards the fields below. The completion fills error and response before it sets ready, so a
    // waiter may use them only once ready is true.
    std::mutex mutex;
    std::condition_variable done;
    bool ready {false};
    DownstreamError error {DownstreamError::none};
    downstream::DownstreamResponse response;
};

// An exchange's end; `ended` is false when the client never completed it.
struct Exchanged
{
    bool ended {false};
    DownstreamError error {DownstreamError::none};
    downstream::DownstreamResponse response;
};

// Runs the callback and swallows whatever it throws. An exception that left a worker thread would
// end the process, and one thrown inside stop() would leave the remaining queued requests
// unanswered.
void complete(const TaskClient::Callback& callback, SocketError error, std::vector<Task> tasks = {})
{
    try
    {
        callback(error, std::move(tasks));
    }
    catch (...)
    {
    }
}

// The default client factory. The client is started before it is handed out, so a worker can send
// through it at once; a standard exception from here becomes a null client in makeClient().
std::unique_ptr<downstream::IDownstreamClient> makeAsioClient(const downstream::DownstreamConfig& config)
{
    auto client = std::make_unique<downstream::AsioUdsHttpClient>(config);
    client->start();
    return client;
}
} // namespace

class TaskClient::Impl
{
public:
    // Zero selects a default for three settings: a deadline of 2000 ms, a queue of 10000 requests
    // and one worker.
    Impl(const std::string& socketPath, unsigned concurrency, unsigned deadlineMs, unsigned maxQueueSize,
         ControlMetrics& metrics, Seams seams)
        : m_socketPath(socketPath)
        , m_deadlineMs(deadlineMs == 0 ? 2000 : deadlineMs)
        , m_maxQueueSize(maxQueueSize == 0 ? 10000 : maxQueueSize)
        , m_metrics(metrics)
        , m_clientFactory(seams.clientFactory ? std::move(seams.clientFactory) : makeAsioClient)
        , m_ticketMaxAge(std::chrono::milliseconds(seams.ticketMaxAgeMs))
    {
        m_clientConfig.connectTimeoutMs = static_cast<std::int32_t>(seams.connectTimeoutMs);
        m_clientConfig.writeTimeoutMs = static_cast<std::int32_t>(m_deadlineMs);
        m_clientConfig.responseTimeoutMs = static_cast<std::int32_t>(m_deadlineMs);
        m_clientConfig.maxResponseBodyBytes = 10485760;
        m_clientConfig.ioThreads = 1;
        // The workers start last, since each reads m_clientConfig through makeClient() as soon as
        // it runs.
        const unsigned workers = concurrency == 0 ? 1 : concurrency;
        for (unsigned i = 0; i < workers; ++i)
        {
            m_workers.emplace_back([this] { workerLoop(); });
        }
    }

    // Joins the workers before any member is destroyed; they use the mutexes, the queue and the
    // ticket state until they return.
    ~Impl() { stop(); }

    // Ends the workers first, then answers what is still queued. A second call, such as the
    // destructor's after an explicit stop(), finds no thread to join and an empty queue. It must
    // not run inside a callback on a worker, because a thread cannot join itself.
    void stop()
    {
        {
            // The flag is atomic, yet it is set under the mutex: otherwise a worker could test its
            // wait condition, miss the change and the notification, and then sleep on.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wakeup.notify_all();
        {
            // Wakes the workers that wait in send(). Taking each hand-over's mutex keeps the
            // notification from falling between a waiter's check and its sleep. A hand-over
            // tracked after this loop needs no wake-up, as its wait sees m_stopping at once.
            std::lock_guard lock(m_handOversMutex);
            for (const auto& handOver : m_handOvers)
            {
                std::lock_guard inner(handOver->mutex);
                handOver->done.notify_all();
            }
        }
        for (auto& worker : m_workers)
        {
            if (worker.joinable())
            {
                worker.join();
            }
        }
        // No request can join the queue any more, because getPendingTasks() tests m_stopping under
        // the same mutex. The queue is swapped out so that the callbacks run without the lock.
        std::deque<Request> left;
        {
            std::lock_guard lock(m_mutex);
            left.swap(m_queue);
        }
        for (const auto& request : left)
        {
            complete(request.callback, SocketError::Stopped);
        }
    }

    // Answers at once, on the caller's thread, when the client is stopping, when the ticket shows
    // nothing new or when the queue is full; otherwise a worker runs the callback later. Each path
    // unlocks before the callback, which may call back into this method and would deadlock on
    // m_mutex.
    void getPendingTasks(unsigned agentId, Callback callback)
    {
        std::unique_lock lock(m_mutex);
        if (m_stopping)
        {
            lock.unlock();
            static common::LogThrottle stopping;
            throttled(stopping,
                      [](unsigned long long count, const std::string& window)
                      {
                          Log::debug(logger(), "Task client is stopping: rejected %llu request(s) %s.",
                                     KELTO_LOG_SITE, count, window.c_str());
                      });
            complete(callback, SocketError::Stopped);
            return;
        }
        // Takes m_ticketMutex while m_mutex is held. Code that holds m_ticketMutex must therefore
        // not lock m_mutex.
        if (answeredByTicket(agentId))
        {
            lock.unlock();
            complete(callback, SocketError::Ok);
            return;
        }
        // Only waiting requests count, not those a worker has already taken. With a limit of 2,
        // two requests in exchange and two waiting, the next one is refused.
        if (m_queue.size() < m_maxQueueSize)
        {
            m_queue.push_back({agentId, std::move(callback)});
            lock.unlock();
            m_wakeup.notify_one();
            return;
        }
        lock.unlock();
        countOne(m_metrics.taskFetchError);
        static common::LogThrottle queueFull;
        throttled(queueFull,
                  [this](unsigned long long count, const std::string& window)
                  {
                      Log::warning(logger(), "Task client queue full (max=%u): dropped %llu request(s) %s.",
                                   KELTO_LOG_SITE, m_maxQueueSize, count, window.c_str());
                  });
        complete(callback, SocketError::QueueFull);
    }

private:
    // Turns a failed construction into null. The request at hand then fails with IoError, and
    // workerLoop() tries to build a client again for the next one.
    std::unique_ptr<downstream::IDownstreamClient> makeClient()
    {
        try
        {
            return m_clientFactory(m_clientConfig);
        }
        catch (const std::exception&)
        {
            return nullptr;
        }
    }

    // Each worker owns one client and handles one request at a time, so the number of workers
    // bounds the parallel exchanges with the registry.
    void workerLoop()
    {
        auto client = makeClient();
        while (!m_stopping)
        {
            Request request;
            {
                std::unique_lock lock(m_mutex);
                m_wakeup.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                {
                    break; // what is queued is answered Stopped
                }
                request = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (!client)
            {
                client = makeClient();
            }
            // Only an agent whose last answer was empty can be served by the ticket. For the
            // others a ticket read would be a wasted round trip, as they are fetched in any case.
            if (hasMark(request.agentId))
            {
                // A client that did not complete the ticket read is replaced before the fetch,
                // which would otherwise wait out the full bound on it too.
                if (!refreshTicket(client))
                {
                    client.reset();
                    client = makeClient();
                }
                // Checked again because the ticket may have been read since the request was
                // queued, by this worker or another.
                if (answeredByTicket(request.agentId))
                {
                    complete(request.callback, SocketError::Ok);
                    continue;
                }
            }
            if (!exchange(client, request))
            {
                // The client never called back: its I/O thread is gone. A new one serves the next request.
                client.reset();
                client = makeClient();
            }
        }
    }

    // An agent's last answer had no task, under the job registry's ticket at the time.
    bool hasMark(unsigned agentId)
    {
        std::lock_guard lock(m_ticketMutex);
        return m_emptyAt.contains(agentId);
    }

    // True while the ticket read within the last interval is the one of the agent's last answer of no task.
    bool answeredByTicket(unsigned agentId)
    {
        // An empty ticket means unknown and never matches. If the agent's mark is "a1", a fresh
        // "a1" answers the request without a fetch, while "a2", an empty ticket or an expired "a1"
        // leads to one.
        std::lock_guard lock(m_ticketMutex);
        const auto mark = m_emptyAt.find(agentId);
        return mark != m_emptyAt.end() && !m_ticket.empty() && m_ticket == mark->second && ticketFresh();
    }

    // Sets or clears the agent's mark after a readable answer; a failed fetch does not come here
    // and leaves the mark as it was. The mark holds the ticket sent with the answer, not m_ticket,
    // which another worker may have renewed in the meantime.
    void remember(unsigned agentId, const std::vector<Task>& tasks, std::string ticket)
    {
        std::lock_guard lock(m_ticketMutex);
        if (tasks.empty() && !ticket.empty())
        {
            m_emptyAt.insert_or_assign(agentId, std::move(ticket));
        }
        else
        {
            // An agent that just got tasks, or an answer without a ticket, is fetched again next
            // time.
            m_emptyAt.erase(agentId);
        }
    }

    // Reads the registry's ticket when the last read is older than the interval, one worker at a time; a
    // registry that cannot say (an older one, an error) leaves it unknown and every keep-alive fetches. False
    // when the client did not complete the read.
    bool refreshTicket(const std::unique_ptr<downstream::IDownstreamClient>& client)
    {
        // Held through the whole exchange, so workers that arrive meanwhile wait here, then find
        // the ticket fresh and send nothing. m_ticketMutex is not held during the exchange, which
        // keeps getPendingTasks() from blocking on the socket.
        std::lock_guard reading(m_ticketReadMutex);
        {
            std::lock_guard lock(m_ticketMutex);
            if (ticketFresh())
            {
                return true;
            }
        }
        std::string ticket;
        bool ended = true;
        if (client)
        {
            const auto outcome = send(client, "/v1/tasks/pending/ticket", "{}");
            // A wait cut short by stop() says nothing about the client, so it does not count as a
            // lost one.
            ended = outcome.ended || m_stopping;
            if (outcome.ended && outcome.error == DownstreamError::none && outcome.response.status >= 200 &&
                outcome.response.status <= 299)
            {
                ticket = readPendingTicket(outcome.response.body);
            }
        }
        // A failed read is stored too, as an empty ticket with a new time. Until the interval has
        // passed no worker asks again, and requests are fetched as if there were no ticket.
        std::lock_guard lock(m_ticketMutex);
        m_ticket = std::move(ticket);
        m_ticketReadAt = Clock::now();
        return ended;
    }

    // Under m_ticketMutex.
    bool ticketFresh() const { return m_ticketReadAt && Clock::now() - *m_ticketReadAt < m_ticketMaxAge; }

    // Makes the asynchronous client synchronous for the worker: it sends, then waits until the
    // completion fills the hand-over, stop() is called or the bound runs out. The client must not
    // be null.
    Exchanged send(const std::unique_ptr<downstream::IDownstreamClient>& client, const char* path, std::string text)
    {
        // Shared ownership lets the body outlive this call, which may give up while the client
        // still works on the request.
        const auto body = std::make_shared<const std::string>(std::move(text));
        downstream::DownstreamRequest outgoing;
        outgoing.socketPath = m_socketPath;
        outgoing.method = http::Method::POST;
        outgoing.path = path;
        outgoing.contentType = "application/json";
        outgoing.body = *body;
        outgoing.responseTimeoutMs = static_cast<std::int32_t>(m_deadlineMs);

        const auto handOver = std::make_shared<HandOver>();
        // Registered before the wait, so that stop() can find the hand-over and wake this thread.
        track(handOver, true);
        client->sendAsync(std::move(outgoing), body,
                          [handOver](DownstreamError error, downstream::DownstreamResponse response)
                          {
                              std::lock_guard lock(handOver->mutex);
                              handOver->error = error;
                              handOver->response = std::move(response);
                              handOver->ready = true;
                              handOver->done.notify_all();
                          });
        // Allows for the connect, write and response timeouts in turn, plus the grace. With a
        // connect timeout of 500 ms and a deadline of 2000 ms that is 500 + 2 * 2000 + 1000 = 5500
        // ms. The 64-bit type keeps a large deadline from overflowing the sum.
        const auto bound = std::chrono::milliseconds(std::int64_t {m_clientConfig.connectTimeoutMs} +
                                                     2 * std::int64_t {m_deadlineMs} + kHandOverGraceMs);
        std::unique_lock lock(handOver->mutex);
        Exchanged outcome;
        // The wait also succeeds on stop, hence the second test of ready. An answer that arrived
        // before the stop was noticed still counts as ended.
        outcome.ended = handOver->done.wait_for(lock, bound, [&] { return handOver->ready || m_stopping.load(); }) &&
                        handOver->ready;
        // Without an end these are the defaults, and the default error is none, so a caller has to
        // look at ended first.
        outcome.error = handOver->error;
        outcome.response = std::move(handOver->response);
        // Released before track(), which locks m_handOversMutex. stop() takes the two in the
        // opposite order, list first, so holding both here could deadlock.
        lock.unlock();
        track(handOver, false);
        return outcome;
    }

    // False when the client did not complete within every timeout of the exchange.
    bool exchange(const std::unique_ptr<downstream::IDownstreamClient>& client, const Request& request)
    {
        if (Log::hasLogFunction())
        {
            Log::debugVerbose(logger(), "Fetching pending tasks for agent %u.", KELTO_LOG_SITE, request.agentId);
        }
        // Returns true although the request failed: there is no client to replace, and
        // workerLoop() tries to create one for its next request.
        if (!client)
        {
            failIo(DownstreamError::transport_error, request);
            return true;
        }
        char id[16];
        // Pads the id to at least three digits: 7 becomes "007" and 1234 stays "1234". The longest
        // 32-bit value has ten digits and fits the buffer with its terminator.
        std::snprintf(id, sizeof(id), "%03u", request.agentId);
        const auto outcome = send(client, "/v1/tasks/pending", nlohmann::json({{"agent_id", id}}).dump());
        if (!outcome.ended)
        {
            // An exchange without an end has two causes: stop() woke the wait, or the bound ran
            // out. Only the second counts as an error and costs the client.
            if (m_stopping)
            {
                complete(request.callback, SocketError::Stopped);
                return true;
            }
            failTimeout(request);
            return false;
        }
        classify(outcome.error, outcome.response, request);
        return true;
    }

    void track(const std::shared_ptr<HandOver>& handOver, bool add)
    {
        std::lock_guard lock(m_handOversMutex);
        if (add)
        {
            m_handOvers.push_back(handOver);
        }
        else
        {
            std::erase(m_handOvers, handOver);
        }
    }

    // Like the other failure paths it counts every failure in the metric, throttles only the log
    // line and runs the callback last. The static throttle is shared by all workers and by every
    // TaskClient in the process.
    void failTimeout(const Request& request)
    {
        countOne(m_metrics.taskFetchError);
        static common::LogThrottle timeouts;
        throttled(timeouts,
                  [this](unsigned long long count, const std::string& window)
                  {
                      Log::warning(logger(), "Task manager query timeout (deadline=%u ms): %llu timeout(s) %s.",
                                   KELTO_LOG_SITE, m_deadlineMs, count, window.c_str());
                  });
        complete(request.callback, SocketError::Timeout);
    }

    void failIo(DownstreamError error, const Request& request)
    {
        countOne(m_metrics.taskFetchError);
        static common::LogThrottle ioErrors;
        throttled(ioErrors,
                  [error](unsigned long long count, const std::string& window)
                  {
                      Log::warning(logger(), "Task manager I/O error (%s): %llu error(s) %s.", KELTO_LOG_SITE,
                                   downstream::toString(error), count, window.c_str());
                  });
        complete(request.callback, SocketError::IoError);
    }

    // Ends a request whose answer arrived but cannot be used; emit writes the log line for the
    // particular reason.
    template<typename Emit>
    void failBadAnswer(const Request& request, Emit&& emit)
    {
        countOne(m_metrics.taskFetchError);
        throttled(badAnswerThrottle(), emit);
        complete(request.callback, SocketError::InvalidResponse);
    }

    // Maps the transport's outcome to the callback's error. Each branch answers the request
    // exactly once, and only an exchange without error goes on to the status check and the body.
    void classify(DownstreamError error, const downstream::DownstreamResponse& response, const Request& request)
    {
        switch (error)
        {
            case DownstreamError::none: break;
            // Ends in IoError like failIo(), but has its own throttle and names the socket path,
            // so other I/O errors cannot hold this line back.
            case DownstreamError::connect_failed:
            {
                countOne(m_metrics.taskFetchError);
                static common::LogThrottle unreachable;
                throttled(unreachable,
                          [this](unsigned long long count, const std::string& window)
                          {
                              Log::error(logger(), "Failed to reach the task manager socket at %s: %llu failure(s) %s.",
                                         KELTO_LOG_SITE, m_socketPath.c_str(), count, window.c_str());
                          });
                complete(request.callback, SocketError::IoError);
                return;
            }
            case DownstreamError::connect_timeout:
            case DownstreamError::write_timeout:
            case DownstreamError::response_timeout: failTimeout(request); return;
            default: failIo(error, request); return;
        }
        // Any 2xx status passes. A 204 with an empty body gets through here and then fails in
        // readTasks() as a JSON error.
        if (response.status < 200 || response.status > 299)
        {
            const int status = response.status;
            failBadAnswer(request,
                          [status](unsigned long long count, const std::string& window)
                          {
                              Log::warning(logger(), "Task manager answered HTTP %d: %llu error(s) %s.", KELTO_LOG_SITE,
                                           status, count, window.c_str());
                          });
            return;
        }
        readTasks(response.body, request);
    }

    // One unreadable task rejects the whole answer, so the callback never gets part of a list. A
    // JSON body without a tasks array is no failure: it ends as Ok with no tasks and, lacking a
    // ticket, clears the agent's mark.
    void readTasks(const std::string& body, const Request& request)
    {
        PendingTasksAnswer answer;
        try
        {
            answer = readPendingTasks(body);
        }
        catch (const nlohmann::json::exception&)
        {
            failBadAnswer(request,
                          [](unsigned long long count, const std::string& window)
                          {
                              Log::warning(logger(), "Task manager JSON parse error: %llu error(s) %s.", KELTO_LOG_SITE,
                                           count, window.c_str());
                          });
            return;
        }
        if (answer.error)
        {
            failBadAnswer(request,
                          [](unsigned long long count, const std::string& window)
                          {
                              Log::warning(logger(), "Task manager returned error response: %llu error(s) %s.",
                                           KELTO_LOG_SITE, count, window.c_str());
                          });
            return;
        }
        auto& tasks = answer.tasks;
        // Has to come before the tasks are moved into the callback, since it tests whether the
        // list is empty. It also puts the mark in place before the callback can ask for the same
        // agent again.
        remember(request.agentId, tasks, std::move(answer.ticket));
        // Counts answers fetched and read; requests answered by the ticket are not included.
        countOne(m_metrics.taskFetch);
        if (!tasks.empty() && Log::hasLogFunction())
        {
            Log::debug(logger(), "Retrieved %zu pending task(s) from task manager.", KELTO_LOG_SITE, tasks.size());
        }
        complete(request.callback, SocketError::Ok, std::move(tasks));
    }

    const std::string m_socketPath;
    const unsigned m_deadlineMs;
    const unsigned m_maxQueueSize;
    // Held by reference, so the metrics must outlive this object and its workers.
    ControlMetrics& m_metrics;
    // Called by the workers without a lock, possibly several at once, so a custom factory has to
    // allow concurrent calls.
    const decltype(TaskClientSeams::clientFactory) m_clientFactory;
    downstream::DownstreamConfig m_clientConfig;
    std::vector<std::thread> m_workers;
    std::deque<Request> m_queue;
    // Guards m_queue and the change of m_stopping.
    std::mutex m_mutex;
    std::condition_variable m_wakeup;
    // Atomic because the workers also read it without m_mutex, in the loop condition and around an
    // exchange.
    std::atomic<bool> m_stopping {false};
    std::mutex m_handOversMutex;
    std::vector<std::shared_ptr<HandOver>> m_handOvers;
    // With an age of 0 no ticket is ever fresh, so every request is fetched.
    const Clock::duration m_ticketMaxAge;
    // Serializes the ticket reads and is locked before m_ticketMutex.
    std::mutex m_ticketReadMutex;
    // Guards the three ticket fields below and is held only briefly, never during an exchange.
    std::mutex m_ticketMutex;
    std::string m_ticket;
    std::optional<Clock::time_point> m_ticketReadAt;
    // Maps an agent to the ticket that came with its last answer, if that answer held no task.
    std::unordered_map<unsigned, std::string> m_emptyAt;
};

TaskClient::TaskClient(const std::string& socketPath,
                       unsigned concurrency,
                       unsigned deadlineMs,
                       unsigned maxQueueSize,
                       ControlMetrics& metrics,
                       Seams seams)
    : m_impl(std::make_unique<Impl>(socketPath, concurrency, deadlineMs, maxQueueSize, metrics, std::move(seams)))
{
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
TaskClient::~TaskClient() = default;

void TaskClient::stop()
{
    m_impl->stop();
}

void TaskClient::getPendingTasks(unsigned agentId, Callback callback)
{
    m_impl->getPendingTasks(agentId, std::move(callback));
}

} // namespace portald::control
