// The database daemon's client for the control plane: a queue, a few workers with one
// connection each, and the commands for status, keep-alives, groups and generation.
#include <portald/control/keltoDBClient.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <socket_utils/epollWrapper.hpp>
#include <socket_utils/osPrimitives.hpp>
#include <socket_utils/sizeHeaderProtocol.hpp>
#include <socket_utils/socket.hpp>
#include <socket_utils/socketClient.hpp>

#include <line_format/logText.hpp>
#include <socket_vocabulary/kdb_request_id.h>

#include "agentGroupsAnswer.hpp"
#include "throttledLog.hpp"

namespace members = kdb_vocabulary::members;

namespace portald::control
{
namespace
{
using Clock = std::chrono::steady_clock;
using Connection = SocketClient<Socket<OSPrimitives, SizeHeaderProtocol>, EpollWrapper>;

// Built at the first call, and the language lets one thread alone build it, so workers and callers
// all log through the same object.
const Log::LogFn& logger()
{
    static const Log::LogFn instance("kelto-manager-portald:kdb-client");
    return instance;
}

// The first resend after a lost connection goes at once, the later ones after growing pauses.
constexpr auto kFirstResendPause = std::chrono::milliseconds(50);
// The pause doubles from one lost connection to the next up to this cap: 50, 100, 200, 400, 800,
// then 1000 ms, since 1600 is over it.
constexpr auto kLongestResendPause = std::chrono::milliseconds(1000);

// One queued command, moved from query into the queue and on to the worker that takes it, so one
// place at a time is responsible for completing it. The deadline is set at queueing and not
// renewed: the wait in the queue, lost connections and resends all use up the same allowance.
struct Request
{
    // As it goes on the wire: the text, and for a word that changes the database a NUL and
    // the request id its resends share, so that the daemon runs it once.
    std::string payload;
    KeltoDBClient::QueryCallback callback;
    Clock::time_point deadline;
};

// A completion callback is called exactly once; one that throws is not called again.
void complete(const KeltoDBClient::QueryCallback& callback, SocketError error, const std::string& answer)
{
    // An empty std::function throws std::bad_function_call when called, so a request without a
    // callback also ends quietly here. An exception let out of a worker's thread would end the
    // process.
    try
    {
        callback(error, answer);
    }
    catch (...)
    {
    }
}

// The leading decimal digits of text from position, possibly none.
std::string digitsAt(const std::string& text, std::size_t position)
{
    // The position may equal the length, as for the minor of "12.", and then gives an empty
    // string; beyond the length substr would throw.
    std::size_t end = position;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
    {
        ++end;
    }
    return text.substr(position, end - position);
}

// Major and minor as text, either possibly empty. "12.3.1" gives "12" and "3", "11-SP4" gives "11"
// and "4", "12" gives "12" and an empty minor, and "rolling" gives two empty strings because it
// does not start with a digit.
std::pair<std::string, std::string> splitOsVersion(const std::string& version)
{
    const auto major = digitsAt(version, 0);
    if (major.empty())
    {
        return {};
    }
    const auto next = major.size();
    if (next < version.size() && version[next] == '.')
    {
        return {major, digitsAt(version, next + 1)};
    }
    // After a dash the minor is the number directly behind "SP", or behind "sp" when there is no
    // "SP"; the + 2 steps over the two letters. A suffix with neither leaves the minor empty.
    if (next < version.size() && version[next] == '-')
    {
        auto found = version.find("SP", next);
        if (found == std::string::npos)
        {
            found = version.find("sp", next);
        }
        return {major, found == std::string::npos ? std::string() : digitsAt(version, found + 2)};
    }
    return {major, {}};
}

// Adapts a status callback to the query callback. A transport error is passed on as it is, and an
// answer that is not ok becomes InvalidResponse, so the text of a refusal does not reach the
// caller.
KeltoDBClient::QueryCallback statusOf(KeltoDBClient::StatusCallback callback)
{
    return [callback = std::move(callback)](SocketError error, const std::string& answer)
    {
        if (error != SocketError::Ok)
        {
            callback(error);
        }
        else
        {
            callback(KeltoDBClient::isOk(answer) ? SocketError::Ok : SocketError::InvalidResponse);
        }
    };
}
} // namespace

// Callers append to one queue and workers take from its front. A worker carries one request at a
// time, because whatever message arrives is taken as the answer to the request being waited for.
// m_queueMutex guards the queue, and a worker's answerMutex guards what its connection's callbacks
// write. Neither is held while a completion callback runs, so a callback may send another query.
// Completion happens on a worker's thread, or on the thread that called query or stop when the
// request is refused or left over.
class KeltoDBClient::Impl
{
public:
    // A maxQueueSize of zero selects 10000 places, not an unlimited queue.
    Impl(const std::string& socketPath, unsigned connections, unsigned deadlineMs, unsigned maxQueueSize,
         ControlMetrics& metrics)
        : m_socketPath(socketPath)
        , m_deadline(std::chrono::milliseconds(deadlineMs))
        , m_deadlineMs(deadlineMs)
        , m_maxQueueSize(maxQueueSize == 0 ? 10000 : maxQueueSize)
        , m_metrics(metrics)
    {
        // The states are all made before the first thread starts, and they sit behind unique_ptr
        // so that the pointer given to a worker stays valid.
        for (unsigned i = 0; i < connections; ++i)
        {
            m_workerStates.push_back(std::make_unique<WorkerState>());
        }
        for (auto& state : m_workerStates)
        {
            m_workers.emplace_back([this, worker = state.get()] { workerLoop(*worker); });
        }
    }

    ~Impl() { stop(); }

    // Sets the flag, wakes both kinds of wait, joins the workers and then completes what is still
    // queued. A second call finds no joinable thread and an empty queue. It must not be called
    // from a completion callback running on a worker, since a thread cannot join itself.
    void stop()
    {
        {
            // The flag is atomic, yet it is set under the queue's mutex. Otherwise a worker
            // between testing it and starting to wait would miss the wakeup, and query could still
            // append after the queue was emptied below.
            std::lock_guard lock(m_queueMutex);
            m_stopping = true;
        }
        m_queueWakeup.notify_all();
        for (auto& state : m_workerStates)
        {
            // With the mutex taken, a worker in exchange either sees the flag in its test or is
            // already waiting when the notification comes. One caught between the two would sleep
            // on until its deadline.
            std::lock_guard lock(state->answerMutex);
            state->answerWakeup.notify_all();
        }
        for (auto& worker : m_workers)
        {
            if (worker.joinable())
            {
                worker.join();
            }
        }
        // Emptied after the joins, when no worker can take from it any more, and completed outside
        // the lock, since a callback may call query, which locks the same mutex.
        std::deque<Request> left;
        {
            std::lock_guard lock(m_queueMutex);
            left.swap(m_queue);
        }
        for (const auto& request : left)
        {
            complete(request.callback, SocketError::Stopped, {});
        }
    }

    // Appends the request and returns without waiting for the daemon. A refused request is
    // completed before the return, on the calling thread, as Stopped or QueueFull.
    void query(const std::string& command, bool changes, QueryCallback callback)
    {
        std::string payload = command;
        if (changes)
        {
            // The id is made once, here, and stored with the bytes. Made at sending, it would
            // differ from one resend to the next and the daemon could not tell that they are the
            // same change.
            payload.push_back('\0');
            payload += kdb_vocabulary::nextRequestId();
        }
        {
            std::unique_lock lock(m_queueMutex);
            if (m_stopping)
            {
                lock.unlock();
                if (callback)
                {
                    complete(callback, SocketError::Stopped, {});
                }
                return;
            }
            if (m_queue.size() < m_maxQueueSize)
            {
                // The deadline is taken under the lock, so deadlines never decrease from front to
                // back. expireQueued relies on this order.
                m_queue.push_back({std::move(payload), std::move(callback), Clock::now() + m_deadline});
                lock.unlock();
                // Wakes all, because workers waiting out a failed connection sleep on the same
                // condition. A single notification could go to one of those, which would not take
                // the request, while an idle worker slept on.
                m_queueWakeup.notify_all();
                return;
            }
        }
        // The callback is still intact here, as it is moved only when there is room. Without one
        // there is nobody to tell, and the request ends before the counter and the log.
        if (!callback)
        {
            return;
        }
        countOne(m_metrics.kdbError);
        static common::LogThrottle queueFull;
        throttled(queueFull,
                  [this](unsigned long long count, const std::string& window)
                  {
                      Log::warning(logger(), "KeltoDB queue full (max=%u): dropped %llu request(s) %s.",
                                   KELTO_LOG_SITE, m_maxQueueSize, count, window.c_str());
                  });
        complete(callback, SocketError::QueueFull, {});
    }

private:
    // answerMutex guards answer, answerReady, lost and connects, which the connection's callbacks
    // write. reconnect and connection are used by the worker's own thread alone and need no lock.
    struct WorkerState
    {
        std::mutex answerMutex;
        std::condition_variable answerWakeup;
        std::string answer;
        bool answerReady {false};
        // Starts true, so the first turn of workerLoop connects.
        bool reconnect {true};
        // The connection went since it was made (the daemon closed it, or it could not be made):
        // a request it carried has its answer lost.
        bool lost {false};
        unsigned connects {0};
        // Declared last: released first, so its thread never outlives the state it writes.
        std::unique_ptr<Connection> connection;
    };

    // Serves requests that ran out of time in the queue as well as those that did so in exchange.
    // Call it without a lock held, because it runs the callback.
    void failWithTimeout(const Request& request)
    {
        countOne(m_metrics.kdbError);
        static common::LogThrottle timeouts;
        throttled(timeouts,
                  [this](unsigned long long count, const std::string& window)
                  {
                      Log::warning(logger(), "KeltoDB query timeout (deadline=%u ms): %llu timeout(s) %s.",
                                   KELTO_LOG_SITE, m_deadlineMs, count, window.c_str());
                  });
        complete(request.callback, SocketError::Timeout, {});
    }

    void expireQueued()
    {
        std::vector<Request> expired;
        {
            std::lock_guard lock(m_queueMutex);
            const auto now = Clock::now();
            // Stops at the first request still in time, as those behind it are due no earlier. A
            // deadline equal to now counts as passed, as it does in workerLoop and
            // pauseBeforeResend.
            while (!m_queue.empty() && m_queue.front().deadline <= now)
            {
                expired.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
        }
        for (const auto& request : expired)
        {
            failWithTimeout(request);
        }
    }

    // Waits before the next connection attempt and meanwhile fails queued requests whose time runs
    // out, as there may be no connected worker to do so. In a wait of one second with a request
    // due in 300 ms, it wakes at 300 ms, fails the request and sleeps for the other 700.
    void backoffExpiringQueued(Clock::time_point until)
    {
        while (!m_stopping)
        {
            expireQueued();
            std::unique_lock lock(m_queueMutex);
            if (m_stopping || Clock::now() >= until)
            {
                return;
            }
            // A push wakes this wait too, so the deadline of a request that arrives in an empty
            // queue is taken into account on the next turn.
            const auto wake = m_queue.empty() ? until : std::min(until, m_queue.front().deadline);
            m_queueWakeup.wait_until(lock, wake);
        }
    }

    // Replaces the worker's connection. On success the new one is stored and reconnect is cleared;
    // on failure the pointer is left null, which exchange uses to tell how its retry loop ended.
    bool connect(WorkerState& worker)
    {
        try
        {
            // The old connection goes before the flags are cleared, so that none of its callbacks
            // can mark the new one as lost.
            worker.connection.reset();
            {
                std::lock_guard lock(worker.answerMutex);
                worker.lost = false;
                worker.connects = 0;
            }
            // The callbacks below hold copies of this, since they outlive the call. The
            // WorkerState it refers to outlives the connection.
            const auto lose = [&worker]
            {
                std::lock_guard lock(worker.answerMutex);
                worker.lost = true;
                worker.answerWakeup.notify_all();
            };
            // The connection reconnects by itself; a request it carried is sent again by exchange.
            auto connection = std::make_unique<Connection>(m_socketPath,
                                                           [lose](const std::string& message)
                                                           {
                                                               // A test for a prefix: messages that begin otherwise
                                                               // do not mark the connection as lost.
                                                               if (message.rfind("Failed to connect", 0) == 0)
                                                               {
                                                                   lose();
                                                               }
                                                           });
            connection->connect(
                [&worker](const char* data, uint32_t size, const char*, uint32_t)
                {
                    // Text and flag change under one lock, so exchange cannot see answerReady
                    // without the answer that belongs to it.
                    std::lock_guard lock(worker.answerMutex);
                    worker.answer.assign(data, size);
                    worker.answerReady = true;
                    worker.answerWakeup.notify_all();
                },
                [&worker, lose]
                {
                    // The first connect is the expected one. When connects reaches 2, the client
                    // has reconnected by itself and the answer to what was sent before is gone.
                    // lose is called after the block because it locks the same mutex, which a
                    // thread cannot lock twice.
                    bool again = false;
                    {
                        std::lock_guard lock(worker.answerMutex);
                        again = ++worker.connects > 1;
                    }
                    if (again)
                    {
                        lose();
                    }
                });
            // Stored once connect has returned. If it throws, the local pointer releases the
            // connection and the worker keeps none.
            worker.connection = std::move(connection);
        }
        catch (const std::exception&)
        {
            static common::LogThrottle connectFailures;
            throttled(connectFailures,
                      [this](unsigned long long count, const std::string& window)
                      {
                          Log::error(logger(), "Failed to connect to KeltoDB socket at %s: %llu failure(s) %s.",
                                     KELTO_LOG_SITE, m_socketPath.c_str(), count, window.c_str());
                      });
            return false;
        }
        if (Log::hasLogFunction())
        {
            Log::debugVerbose(logger(), "Connected to KeltoDB socket at %s.", KELTO_LOG_SITE, m_socketPath.c_str());
        }
        worker.reconnect = false;
        return true;
    }

    // A connection is made before a request is taken, so while the daemon cannot be reached the
    // requests stay in the queue, where another worker can take them or their deadline can end
    // them.
    void workerLoop(WorkerState& worker)
    {
        while (!m_stopping)
        {
            // A connection lost later, during the wait on the queue, is noticed in exchange, whose
            // wait ends at once when lost is already set.
            if ((worker.reconnect || !worker.connection || lost(worker)) && !connect(worker))
            {
                backoffExpiringQueued(Clock::now() + std::chrono::seconds(1));
                continue;
            }
            Request request;
            {
                std::unique_lock lock(m_queueMutex);
                m_queueWakeup.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                {
                    break; // what is queued is answered Stopped
                }
                request = std::move(m_queue.front());
                m_queue.pop_front();
                // Set in advance and cleared by an answer or by connect. A request that times out
                // on the connection it started with leaves that one to be replaced, since its late
                // answer would be taken for the next request's.
                worker.reconnect = true;
            }
            // The time may have run out in the queue. Nothing was sent, so the connection can be
            // kept and the flag set above is taken back.
            if (request.deadline <= Clock::now())
            {
                worker.reconnect = false;
                failWithTimeout(request);
                continue;
            }
            exchange(worker, request);
        }
        worker.connection.reset();
    }

    bool lost(WorkerState& worker)
    {
        std::lock_guard lock(worker.answerMutex);
        return worker.lost;
    }

    // Waits out the pause before another resend; false when the deadline or a stop comes first.
    bool pauseBeforeResend(WorkerState& worker, const Request& request, Clock::duration pause)
    {
        // Waits on answerWakeup because stop notifies it; other notifications fail the test and
        // the sleep goes on. With a pause of 800 ms and 300 ms left to the deadline, it sleeps 300
        // ms and returns false.
        const auto until = std::min(Clock::now() + pause, request.deadline);
        std::unique_lock lock(worker.answerMutex);
        worker.answerWakeup.wait_until(lock, until, [this] { return m_stopping.load(); });
        return !m_stopping && Clock::now() < request.deadline;
    }

    // Sends the request and waits for its answer. A connection lost before the answer came is
    // made again and the request sent again, the same bytes (a change under its id), until an
    // answer comes or the deadline passes, as the daemons' own client does.
    void exchange(WorkerState& worker, const Request& request)
    {
        SocketError outcome = SocketError::Ok;
        std::string answer;
        try
        {
            if (Log::hasLogFunction())
            {
                // Cut at the NUL, so the request id stays out of the log. For a command without
                // one, find returns npos and nothing is cut.
                Log::debugVerbose(logger(), "Sending KeltoDB command: %s", KELTO_LOG_SITE,
                                  common::boundedLogText(request.payload.substr(0, request.payload.find('\0')))
                                      .c_str());
            }
            // Taken once, before the loop, so the latency observed includes resends and pauses but
            // not the time in the queue.
            const auto start = Clock::now();
            Clock::duration pause {};
            for (;;)
            {
                {
                    // Cleared before the send and not after it: a quick answer may arrive before
                    // send returns and would be wiped.
                    std::lock_guard lock(worker.answerMutex);
                    worker.answer.clear();
                    worker.answerReady = false;
                }
                worker.connection->send(request.payload.data(), static_cast<uint32_t>(request.payload.size()));
                std::unique_lock lock(worker.answerMutex);
                worker.answerWakeup.wait_until(lock, request.deadline, [&]
                                               { return worker.answerReady || worker.lost || m_stopping.load(); });
                // An answer wins over a loss noted at the same time. With no answer, no stop and
                // no loss, the deadline has passed. Just a loss without an answer goes on to a
                // resend.
                if (worker.answerReady || m_stopping || !worker.lost)
                {
                    break;
                }
                // pauseBeforeResend and connect both lock answerMutex.
                lock.unlock();
                // At the first loss pause is zero and the wait is skipped; the second loss waits
                // 50 ms, the third 100.
                if (pause != Clock::duration {} && !pauseBeforeResend(worker, request, pause))
                {
                    break;
                }
                pause = pause == Clock::duration {} ? Clock::duration(kFirstResendPause)
                                                    : std::min<Clock::duration>(pause * 2, kLongestResendPause);
                if (Log::hasLogFunction())
                {
                    Log::debugVerbose(logger(), "KeltoDB connection lost before the answer: sending the command again.",
                                      KELTO_LOG_SITE);
                }
                // The pause keeps its length in this loop and grows at the next loss. Leaving by
                // break means that connect failed and worker.connection is null, so the test below
                // ends the outer loop before send could use it.
                while (!connect(worker))
                {
                    if (!pauseBeforeResend(worker, request, pause))
                    {
                        break;
                    }
                }
                if (!worker.connection)
                {
                    break;
                }
            }
            // After any break the flags decide the outcome, not the exit taken. An answer that
            // came before a stop is still delivered.
            std::unique_lock lock(worker.answerMutex);
            if (m_stopping && !worker.answerReady)
            {
                outcome = SocketError::Stopped;
            }
            else if (!worker.answerReady)
            {
                outcome = SocketError::Timeout;
            }
            else
            {
                answer = std::move(worker.answer);
                lock.unlock();
                const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
                if (m_metrics.kdbLatency)
                {
                    m_metrics.kdbLatency->observe(static_cast<uint64_t>(elapsed.count()));
                }
                if (Log::hasLogFunction())
                {
                    Log::debugVerbose(logger(), "Received KeltoDB response.", KELTO_LOG_SITE);
                }
                worker.reconnect = false;
            }
        }
        catch (const std::exception&)
        {
            // A thrown error ends the request as IoError; the resends above are for connections
            // marked as lost.
            countOne(m_metrics.kdbError);
            static common::LogThrottle ioErrors;
            throttled(ioErrors,
                      [](unsigned long long count, const std::string& window)
                      {
                          Log::warning(logger(), "KeltoDB I/O error: %llu error(s) %s.", KELTO_LOG_SITE, count,
                                       window.c_str());
                      });
            outcome = SocketError::IoError;
        }
        // failWithTimeout completes the request itself, so the return keeps the callback from
        // being called twice. Stopped is completed below without being counted as an error.
        if (outcome == SocketError::Timeout)
        {
            failWithTimeout(request);
            return;
        }
        complete(request.callback, outcome, answer);
    }

    const std::string m_socketPath;
    const Clock::duration m_deadline;
    const unsigned m_deadlineMs;
    const unsigned m_maxQueueSize;
    ControlMetrics& m_metrics;
    std::vector<std::unique_ptr<WorkerState>> m_workerStates;
    std::vector<std::thread> m_workers;
    std::deque<Request> m_queue;
    std::mutex m_queueMutex;
    std::condition_variable m_queueWakeup;
    // Atomic because the loop conditions and the waits under answerMutex read it without
    // m_queueMutex.
    std::atomic<bool> m_stopping {false};
};

KeltoDBClient::KeltoDBClient(const std::string& socketPath,
                             unsigned connections,
                             unsigned roundtripDeadlineMs,
                             unsigned maxQueueSize,
                             ControlMetrics& metrics)
    : m_impl(std::make_unique<Impl>(socketPath, connections, roundtripDeadlineMs, maxQueueSize, metrics))
{
}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it. Impl's destructor
// stops the workers, so destruction waits for them and completes what is queued.
KeltoDBClient::~KeltoDBClient() = default;

void KeltoDBClient::stop()
{
    m_impl->stop();
}

// Meant for commands that read: no request id is added, so a change sent this way could run twice
// after a lost connection.
void KeltoDBClient::query(const std::string& command, QueryCallback callback)
{
    m_impl->query(command, false, std::move(callback));
}

// The word itself decides whether a request id is added. The callback learns the status, not the
// payload of the answer.
void KeltoDBClient::globalQuery(const kdb_vocabulary::Word& word,
                                const nlohmann::json& payload,
                                StatusCallback callback)
{
    m_impl->query(kdb_vocabulary::request(word, payload.dump()), kdb_vocabulary::changes(word),
                  statusOf(std::move(callback)));
}

// On failure the list is empty as well, so the caller has to look at the error to tell an agent
// without groups from one whose groups are unknown.
void KeltoDBClient::getAgentGroups(std::uint32_t agentId, GroupsCallback callback)
{
    query(kdb_vocabulary::request(kdb_vocabulary::kSelectAgentGroup, std::to_string(agentId)),
          [callback = std::move(callback)](SocketError error, const std::string& answer)
          {
              if (error != SocketError::Ok)
              {
                  callback(error, {});
                  return;
              }
              if (!isOk(answer))
              {
                  static common::LogThrottle notOk;
                  throttled(notOk,
                            [](unsigned long long count, const std::string& window)
                            {
                                Log::warning(logger(),
                                             "KeltoDB returned a non-ok response to getAgentGroups: %llu error(s) %s.",
                                             KELTO_LOG_SITE, count, window.c_str());
                            });
                  callback(SocketError::InvalidResponse, {});
                  return;
              }
              const auto payload = getPayload(answer);
              std::vector<std::string> groups;
              // A bare "ok" has no payload and counts as success with no groups.
              if (!payload.empty())
              {
                  try
                  {
                      groups = readAgentGroups(payload);
                  }
                  catch (const nlohmann::json::exception&)
                  {
                      static common::LogThrottle unparsable;
                      throttled(unparsable,
                                [](unsigned long long count, const std::string& window)
                                {
                                    Log::warning(logger(),
                                                 "KeltoDB getAgentGroups: could not parse the response: %llu "
                                                 "error(s) %s.",
                                                 KELTO_LOG_SITE, count, window.c_str());
                                });
                      callback(SocketError::InvalidResponse, {});
                      return;
                  }
              }
              callback(SocketError::Ok, std::move(groups));
          });
}

void KeltoDBClient::getMembershipGeneration(GenerationCallback callback)
{
    query(kdb_vocabulary::request(kdb_vocabulary::kGetMembershipGeneration),
          [callback = std::move(callback)](SocketError error, const std::string& answer)
          {
              if (error != SocketError::Ok)
              {
                  callback(error, 0);
                  return;
              }
              // Empty for a refusal too, so the test below also covers answers that are not ok.
              const auto payload = getPayload(answer);
              std::uint64_t generation = 0;
              const auto* end = payload.data() + payload.size();
              const auto [stop, failure] = std::from_chars(payload.data(), end, generation);
              // The whole payload has to be one number. "ok 42" gives 42; "42x" leaves stop short
              // of the end, and a minus sign or a value over 64 bits sets failure.
              const bool read = !payload.empty() && failure == std::errc() && stop == end;
              callback(read ? SocketError::Ok : SocketError::InvalidResponse, read ? generation : 0);
          });
}

void KeltoDBClient::updateKeepalive(std::uint32_t agentId,
                                    const std::string& connectionStatus,
                                    const std::string& syncStatus,
                                    StatusCallback callback)
{
    nlohmann::json payload = nlohmann::json::object();
    payload[members::kConnectionStatus] = connectionStatus;
    payload[members::kId] = agentId;
    payload[members::kSyncStatus] = syncStatus;
    globalQuery(kdb_vocabulary::kUpdateKeepalive, payload, std::move(callback));
}

void KeltoDBClient::updateConnectionStatus(std::uint32_t agentId,
                                           AgentStatusCode code,
                                           const std::string& connectionStatus,
                                           const std::string& syncStatus,
                                           StatusCallback callback)
{
    nlohmann::json payload = nlohmann::json::object();
    payload[members::kConnectionStatus] = connectionStatus;
    payload[members::kId] = agentId;
    // Sent as its number, not as a name.
    payload[members::kStatusCode] = static_cast<std::int32_t>(code);
    payload[members::kSyncStatus] = syncStatus;
    globalQuery(kdb_vocabulary::kUpdateConnectionStatus, payload, std::move(callback));
}

void KeltoDBClient::updateStatusCode(std::uint32_t agentId,
                                     AgentStatusCode code,
                                     const std::string& version,
                                     const std::string& connectionStatus,
                                     const std::string& syncStatus,
                                     StatusCallback callback)
{
    nlohmann::json payload = nlohmann::json::object();
    // An empty status is left out of the object instead of being sent as an empty string.
    if (!connectionStatus.empty())
    {
        payload[members::kConnectionStatus] = connectionStatus;
    }
    payload[members::kId] = agentId;
    payload[members::kStatusCode] = static_cast<std::int32_t>(code);
    payload[members::kSyncStatus] = syncStatus;
    payload[members::kVersion] = version;
    globalQuery(kdb_vocabulary::kUpdateStatusCode, payload, std::move(callback));
}

// host may be null, and the payload then has none of the host members. It is read before this
// returns, so it need not live until the callback.
void KeltoDBClient::updateAgentData(std::uint32_t agentId,
                                    const std::string& version,
                                    const std::string& connectionStatus,
                                    const std::string& syncStatus,
                                    const HostInfo* host,
                                    StatusCallback callback)
{
    nlohmann::json payload = nlohmann::json::object();
    payload[members::kConnectionStatus] = connectionStatus;
    payload[members::kId] = agentId;
    payload[members::kSyncStatus] = syncStatus;
    payload[members::kVersion] = version;
    if (host != nullptr)
    {
        // Major and minor are sent even when empty, as for a version without leading digits,
        // whereas an empty osType is left out.
        const auto [major, minor] = splitOsVersion(host->osVersion);
        payload[members::kAgentIp] = host->ip;
        payload[members::kOsArch] = host->architecture;
        payload[members::kOsMajor] = major;
        payload[members::kOsMinor] = minor;
        payload[members::kOsName] = host->osName;
        payload[members::kOsPlatform] = host->osPlatform;
        if (!host->osType.empty())
        {
            payload[members::kOsType] = host->osType;
        }
        payload[members::kOsVersion] = host->osVersion;
    }
    globalQuery(kdb_vocabulary::kUpdateAgentData, payload, std::move(callback));
}

// The space is part of the test, so "okay" does not pass.
bool KeltoDBClient::isOk(const std::string& answer)
{
    return answer == "ok" || answer.rfind("ok ", 0) == 0;
}

// "ok 17" gives "17". A refusal, "ok" and "ok " all give an empty string, so a caller that must
// tell them apart asks isOk first.
std::string KeltoDBClient::getPayload(const std::string& answer)
{
    return answer.size() > 3 && answer.rfind("ok ", 0) == 0 ? answer.substr(3) : std::string();
}

} // namespace portald::control
