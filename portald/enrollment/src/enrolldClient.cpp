// The module's client of the enrollment daemon's local socket: a bounded queue
// served by worker threads, one framed "add" request per connection, and the
// daemon's answer parsed into a result for the enrollment endpoint.
#include <portald/enrollment/enrolldClient.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <socket_vocabulary/auth_vocabulary.h>
#include <module_log/moduleLog.hpp>
#include <log_throttle/logThrottle.hpp>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <socket_utils/osPrimitives.hpp>
#include <socket_utils/sizeHeaderProtocol.hpp>
#include <socket_utils/socket.hpp>
#include <socket_utils/socketAddress.hpp>

namespace members = auth_vocabulary::members;

namespace portald::enrollment
{
namespace
{
// The three defaults below stand in where the constructor is given 0, so 0 can't be used to ask
// for no timeout, no queue or no workers.
constexpr std::uint32_t kDefaultConnectTimeoutMs = 2000;
constexpr std::uint32_t kDefaultQueueSize = 256;
constexpr std::uint32_t kDefaultWorkers = 8;

using FrameSocket = Socket<OSPrimitives, SizeHeaderProtocol>;

// Function-local, so the logger is built on first use, whatever the order in which other static
// objects are set up.
const Log::LogFn& clientLogger()
{
    static const Log::LogFn logger("kelto-manager-portald:enrolld-client");
    return logger;
}

// The array has one slot for each ThrottleKind, and a new kind needs the size raised with it. The
// slots are static, so all clients in the process share one count per kind.
common::LogThrottle& throttle(int which)
{
    static common::LogThrottle throttles[6];
    return throttles[which];
}

// The values index the array in throttle(): they start at 0 and run without gaps up to kMalformed,
// which is 5.
enum ThrottleKind
{
    kStopping = 0,
    kQueueFull,
    kConnect,
    kIo,
    kTimeout,
    kMalformed,
};

// The cast makes the argument match the %llu of the log formats, whatever integer type the report
// uses.
unsigned long long countOf(const common::ThrottleReport& report)
{
    return static_cast<unsigned long long>(report.occurrences);
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer,
                                 rapidjson::UTF8<>,
                                 rapidjson::UTF8<>,
                                 rapidjson::CrtAllocator,
                                 rapidjson::kWriteValidateEncodingFlag>;

// Writes one key and its string. The length is passed explicitly, so a NUL byte inside the value
// is escaped rather than ending it. The writer validates the encoding and returns false on invalid
// UTF-8; the exception then abandons the half-written buffer, so no partial request reaches the
// queue.
void member(Writer& writer, const char* key, const std::string& value)
{
    writer.Key(key);
    if (!writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size())))
    {
        throw std::invalid_argument(std::string("enrollment request member '") + key + "' is not valid UTF-8");
    }
}

// Members in byte-wise ascending key order.
std::string serialize(const EnrolldAddRequest& request)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key(auth_vocabulary::kArgumentsMember);
    writer.StartObject();
    // An unset optional leaves its key out altogether instead of writing null. A new member has to
    // be inserted at its place in the key order, not appended.
    if (request.groups)
    {
        member(writer, members::kGroups, *request.groups);
    }
    member(writer, members::kIp, request.ip);
    if (request.keyHash)
    {
        member(writer, members::kKeyHash, *request.keyHash);
    }
    member(writer, members::kName, request.name);
    // The credential's verified flag isn't sent: the daemon gets the bearer and the kid and judges
    // them itself.
    if (request.reenroll)
    {
        writer.Key(members::kReenroll);
        writer.StartObject();
        member(writer, members::kBearer, request.reenroll->bearer);
        member(writer, members::kKid, request.reenroll->kid);
        writer.EndObject();
    }
    if (request.source)
    {
        member(writer, members::kSource, *request.source);
    }
    if (request.tokenId)
    {
        member(writer, members::kTokenId, *request.tokenId);
    }
    writer.EndObject();
    member(writer, auth_vocabulary::kFunctionMember, auth_vocabulary::kAdd.name);
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

// Builds the same envelope as serialize(), with the agent id as the sole argument. It throws
// std::invalid_argument when the id isn't valid UTF-8.
std::string serializeKeyRequest(const std::string& agentId)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key(auth_vocabulary::kArgumentsMember);
    writer.StartObject();
    member(writer, members::kId, agentId);
    writer.EndObject();
    member(writer, auth_vocabulary::kFunctionMember, auth_vocabulary::kReenrollKey.name);
    writer.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

// A type of its own lets parseResponse() turn bad replies into a result, while other exceptions,
// such as a failed allocation, pass on to workerLoop().
struct ParseFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// An absent member gives an empty string, but one of another type, null included, throws
// ParseFailure. A caller therefore can't tell an absent member from an empty one.
std::string stringMember(const rapidjson::Value& object, const char* name)
{
    const auto found = object.FindMember(name);
    if (found == object.MemberEnd())
    {
        return {};
    }
    if (!found->value.IsString())
    {
        throw ParseFailure(std::string("member '") + name + "' is not a string");
    }
    return {found->value.GetString(), found->value.GetStringLength()};
}

// Serves the answers to both request kinds: members that a reply doesn't carry stay empty in the
// result, and none of them is required here. A reply that can't be understood becomes an
// outcome-unknown result, because the daemon may already have acted on the request.
EnrolldResult parseResponse(const std::string& reply)
{
    EnrolldResult result;
    try
    {
        rapidjson::Document document;
        // The iterative parser keeps its state on the heap, so a deeply nested reply can't exhaust
        // the worker's stack.
        document.Parse<rapidjson::kParseIterativeFlag>(reply.data(), reply.size());
        if (document.HasParseError())
        {
            throw ParseFailure(std::string(rapidjson::GetParseError_En(document.GetParseError())) + " at offset "
                               + std::to_string(document.GetErrorOffset()));
        }
        if (!document.IsObject())
        {
            throw ParseFailure("the reply is not a JSON object");
        }
        // Starts as a failure, so a reply without an "error" member isn't taken for success; only
        // an explicit 0 goes on to read "data".
        std::int32_t code = kEnrolldOutcomeUnknownErrorCode;
        // Against a const end: two member iterators make rapidjson's != ambiguous in C++20.
        if (const auto error = document.FindMember("error"); error != std::as_const(document).MemberEnd())
        {
            if (!error->value.IsInt())
            {
                throw ParseFailure("member 'error' is not an integer");
            }
            code = error->value.GetInt();
        }
        if (code != 0)
        {
            std::string message = stringMember(document, "message");
            constexpr std::string_view kPrefix = "ERROR: ";
            // compare() looks at no more than the first seven characters, and a shorter message
            // simply doesn't match. "ERROR: Invalid name" becomes "Invalid name", while a message
            // without the prefix is kept whole.
            if (message.compare(0, kPrefix.size(), kPrefix) == 0)
            {
                message.erase(0, kPrefix.size());
            }
            result.code = code;
            result.message = std::move(message);
            return result;
        }
        const auto data = document.FindMember("data");
        if (data == std::as_const(document).MemberEnd() || !data->value.IsObject())
        {
            throw ParseFailure("member 'data' is missing or not an object");
        }
        result.id = stringMember(data->value, "id");
        result.name = stringMember(data->value, "name");
        result.ip = stringMember(data->value, "ip");
        result.key = stringMember(data->value, "key");
        result.reenrollSecret = stringMember(data->value, "reenroll_secret");
        result.previousKey = stringMember(data->value, "previous_key");
        // Set last, after the members have been read: a member of the wrong type throws before
        // this line, and the catch block answers with a fresh result rather than this half-filled
        // one.
        result.code = 0;
        return result;
    }
    catch (const ParseFailure& failure)
    {
        if (const auto report = throttle(kMalformed).record(); report.report)
        {
            Log::warning(clientLogger(), "enrolld returned an unparseable response: %llu error(s) %s.",
                         {__FILE__, __LINE__, "parseResponse"}, countOf(report), report.windowText().c_str());
        }
        EnrolldResult malformed;
        malformed.code = kEnrolldOutcomeUnknownErrorCode;
        malformed.message = std::string("Malformed response from enrolld: ") + failure.what();
        return malformed;
    }
}

// The error number is an argument, so callers hand over errno before building the exception can
// change it. what() then holds the text followed by the system's description of the error.
std::system_error systemFailure(int error, const char* text)
{
    return std::system_error(error, std::generic_category(), text);
}
} // namespace

// Callers put serialized requests into a bounded queue, and each worker takes one at a time, opens
// a connection for it, exchanges one frame each way and runs the callback. An accepted request
// gets its callback from a worker or, if still queued at shutdown, from stop(). Failures up to and
// including the send carry the unavailable code; later ones carry the outcome-unknown code, since
// the daemon may have carried out the request. This distinction has to survive changes to the
// exchange.
class EnrolldClient::Impl
{
public:
    struct Request
    {
        // The JSON text without the size header, which the socket's protocol adds on sending.
        std::string body;
        Callback callback;
    };

    Impl(std::string path, bool workerNode, std::uint32_t connectMs, std::uint32_t responseMs, std::uint32_t queue,
         std::uint32_t workers)
        : m_socketPath(std::move(path))
        , m_connectTimeoutMs(connectMs == 0 ? kDefaultConnectTimeoutMs : connectMs)
        , m_responseTimeoutMs(resolveResponseTimeoutMs(responseMs, workerNode))
        , m_maxQueueSize(queue == 0 ? kDefaultQueueSize : queue)
    {
        // The threads start in the constructor's body, when the members they use are already
        // initialized; starting them from the initializer list could let a worker lock a mutex
        // that isn't built yet.
        const std::uint32_t count = workers == 0 ? kDefaultWorkers : workers;
        m_workers.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            m_workers.emplace_back([this] { workerLoop(); });
        }
    }

    // Never waits for room: a request is queued or refused at once. A refusal runs the callback on
    // the caller's own thread, before this method returns, and an exception from it reaches the
    // caller. Callers therefore mustn't hold a lock that their callback takes.
    void enqueue(std::string body, Callback callback)
    {
        std::unique_lock lock(m_mutex);
        if (m_stopping)
        {
            // Released before logging and calling back, so a callback may call into the client
            // again without deadlocking on the mutex.
            lock.unlock();
            if (const auto report = throttle(kStopping).record(); report.report)
            {
                Log::debug(clientLogger(), "EnrolldClient is stopping: rejected %llu request(s) %s.",
                           {__FILE__, __LINE__, "enqueue"}, countOf(report), report.windowText().c_str());
            }
            callback(refusal("EnrolldClient is stopping"));
            return;
        }
        // The limit covers waiting requests, not those that workers have already taken. With the
        // defaults, 8 can be under way while 256 wait, and the next one is refused.
        if (m_queue.size() < m_maxQueueSize)
        {
            m_queue.push_back({std::move(body), std::move(callback)});
            lock.unlock();
            m_wake.notify_one();
            return;
        }
        m_rejectedTotal.fetch_add(1);
        lock.unlock();
        if (const auto report = throttle(kQueueFull).record(); report.report)
        {
            Log::warning(clientLogger(), "EnrolldClient queue full (max=%u): dropped %llu request(s) %s.",
                         {__FILE__, __LINE__, "enqueue"}, m_maxQueueSize, countOf(report), report.windowText().c_str());
        }
        callback(refusal("Enrollment request queue is full"));
    }

    // Shuts down in a fixed order: set the flag, wake and join the workers, then answer what is
    // left. It waits for exchanges already under way, so it can last as long as their timeouts,
    // and it must not be called from a callback on a worker, which would have to join itself.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            // A later call ends here, which lets the destructor follow an explicit stop() without
            // joining the threads twice.
            if (m_stopping)
            {
                return;
            }
            // Set under the mutex that enqueue() holds while checking it, so no request can enter
            // the queue after this point and be missed by the drain below.
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& worker : m_workers)
        {
            if (worker.joinable())
            {
                worker.join();
            }
        }
        std::deque<Request> drained;
        {
            std::lock_guard lock(m_mutex);
            // Swapped out so that the callbacks run without the lock; one that tries to enqueue
            // again is refused instead of deadlocking.
            drained.swap(m_queue);
        }
        for (auto& request : drained)
        {
            invoke(request.callback, refusal("EnrolldClient is stopping"));
        }
    }

    // The depth is read under the lock and the rejected total after it, so the two may belong to
    // slightly different moments. That is enough for reporting, but not for deciding whether a
    // request will fit.
    EnrolldQueueDiagnostics diagnostics() const
    {
        EnrolldQueueDiagnostics state;
        {
            std::lock_guard lock(m_mutex);
            state.depth = m_queue.size();
        }
        state.capacity = m_maxQueueSize;
        state.rejectedTotal = m_rejectedTotal.load();
        return state;
    }

private:
    // The unavailable code is right for these cases because a refused request was never sent to
    // the daemon.
    static EnrolldResult refusal(const char* message)
    {
        EnrolldResult result;
        result.code = kEnrolldUnavailableErrorCode;
        result.message = message;
        return result;
    }

    // Keeps a throwing callback from ending the process, as an exception leaving a thread's
    // function would, and lets stop() go on to the remaining requests.
    static void invoke(const Callback& callback, EnrolldResult result)
    {
        try
        {
            callback(std::move(result));
        }
        catch (const std::exception& error)
        {
            Log::error(clientLogger(), "EnrolldClient worker thread caught an exception: %s", KELTO_LOG_SITE,
                       error.what());
        }
        catch (...)
        {
            Log::error(clientLogger(), "EnrolldClient worker thread caught a non-standard exception.", KELTO_LOG_SITE);
        }
    }

    void workerLoop()
    {
        while (true)
        {
            Request request;
            {
                std::unique_lock lock(m_mutex);
                // The predicate is checked before sleeping and after each wake-up, so neither a
                // notification sent while the worker was busy nor a spurious wake-up does harm.
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                // Checked before the queue, so at shutdown a worker leaves waiting requests for
                // stop() to refuse instead of sending them.
                if (m_stopping)
                {
                    return;
                }
                request = std::move(m_queue.front());
                m_queue.pop_front();
            }
            EnrolldResult result;
            try
            {
                // Runs without the lock, so a slow daemon holds up this worker alone while others
                // take requests and callers keep queueing. performRequest() turns the expected
                // socket failures into results; the handlers below take what else may be thrown.
                result = performRequest(request.body);
            }
            catch (const std::exception& error)
            {
                // The request may have gone out: its agent still gets an answer.
                Log::error(clientLogger(), "EnrolldClient worker thread caught an exception: %s", KELTO_LOG_SITE,
                           error.what());
                // Starts from an empty result, so nothing but the code and message set here
                // reaches the callback.
                result = EnrolldResult {};
                result.code = kEnrolldOutcomeUnknownErrorCode;
                result.message = std::string("Enrollment exchange with enrolld failed: ") + error.what();
            }
            catch (...)
            {
                Log::error(clientLogger(), "EnrolldClient worker thread caught a non-standard exception.",
                           KELTO_LOG_SITE);
                result = EnrolldResult {};
                result.code = kEnrolldOutcomeUnknownErrorCode;
                result.message = "Enrollment exchange with enrolld failed: non-standard exception";
            }
            invoke(request.callback, std::move(result));
        }
    }

    // Connects within the connect deadline and leaves the socket blocking.
    void connect(FrameSocket& socket) const
    {
        const UnixAddress address(m_socketPath);
        // Non-blocking, so the time limit comes from the poll() below instead of the connect call
        // itself.
        socket.connect(address.address(), SOCK_STREAM | SOCK_NONBLOCK);
        pollfd waiting {socket.fileDescriptor(), POLLOUT, 0};
        int ready;
        do
        {
            ready = ::poll(&waiting, 1, static_cast<int>(m_connectTimeoutMs));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0)
        {
            throw systemFailure(ETIMEDOUT, "Timed out connecting to enrolld");
        }
        if (ready < 0)
        {
            throw systemFailure(errno, "poll() failed while connecting to enrolld");
        }
        // On Linux, poll() reports a Unix stream socket that isn't connected as hung up. This has
        // to be tested before SO_ERROR, which may hold 0 in that case and let the attempt pass for
        // a connection.
        if ((waiting.revents & (POLLERR | POLLHUP)) != 0)
        {
            throw systemFailure(EAGAIN, "enrolld's accept backlog is full (connect rejected)");
        }
        // Being writable only says that the attempt has ended; SO_ERROR says how, with 0 meaning
        // connected.
        int pending = 0;
        socklen_t length = sizeof(pending);
        if (::getsockopt(socket.fileDescriptor(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        {
            throw systemFailure(errno, "getsockopt(SO_ERROR) failed");
        }
        if (pending != 0)
        {
            throw systemFailure(pending, "Error connecting to socket");
        }
        // The send and receive timeouts that performRequest() sets apply to blocking calls; on a
        // non-blocking socket a read would return at once with no reply yet. Clearing just this
        // bit keeps the other flags.
        const int flags = ::fcntl(socket.fileDescriptor(), F_GETFL);
        if (flags < 0 || ::fcntl(socket.fileDescriptor(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        {
            throw systemFailure(errno, "Could not restore blocking mode on enrolld socket");
        }
        Log::debugVerbose(clientLogger(), "Connected to enrolld socket at %s.", {__FILE__, __LINE__, "performRequest"},
                          m_socketPath.c_str());
    }

    // Does one whole exchange on a socket of its own, so workers share no connection and a failed
    // exchange can't leave stray bytes for the next request.
    EnrolldResult performRequest(const std::string& body) const
    {
        FrameSocket socket;
        EnrolldResult result;
        try
        {
            connect(socket);
        }
        catch (const std::exception& error)
        {
            if (const auto report = throttle(kConnect).record(); report.report)
            {
                Log::warning(clientLogger(), "Failed to connect to enrolld socket at %s: %llu failure(s) %s.",
                             {__FILE__, __LINE__, "performRequest"}, m_socketPath.c_str(), countOf(report),
                             report.windowText().c_str());
            }
            result.code = kEnrolldUnavailableErrorCode;
            result.message = std::string("Could not connect to enrolld: ") + error.what();
            return result;
        }
        // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. The
        // kernel applies the limit to each send or receive call, not to the exchange as a whole.
        timeval timeout {static_cast<time_t>(m_responseTimeoutMs / 1000),
                         static_cast<suseconds_t>((m_responseTimeoutMs % 1000) * 1000)};
        ::setsockopt(socket.fileDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(socket.fileDescriptor(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        try
        {
            socket.send(body.data(), static_cast<uint32_t>(body.size()));
        }
        catch (const std::exception& error)
        {
            reportIo();
            // A failed send counts as unavailable, like a failed connection; from here on,
            // failures are reported as outcome unknown.
            result.code = kEnrolldUnavailableErrorCode;
            result.message = std::string("I/O error talking to enrolld: ") + error.what();
            return result;
        }
        // Stays empty until a frame arrives, which tells an empty reply, left for parseResponse()
        // to reject, from no reply at all.
        std::optional<std::string> reply;
        try
        {
            socket.read([&](int, const char* data, unsigned int size, const char*, unsigned int)
                        { reply.emplace(data, size); });
        }
        catch (const std::exception& error)
        {
            // If the read throws after a frame was delivered, the reply is still used: it holds
            // the daemon's answer, and dropping it would report a known outcome as unknown.
            if (!reply)
            {
                reportIo();
                result.code = kEnrolldOutcomeUnknownErrorCode;
                result.message = std::string("I/O error talking to enrolld: ") + error.what();
                return result;
            }
        }
        // Reached when the read ended without an exception and without a frame, which is treated
        // as the response timeout.
        if (!reply)
        {
            if (const auto report = throttle(kTimeout).record(); report.report)
            {
                Log::warning(clientLogger(), "enrolld response timeout (deadline=%u ms): %llu timeout(s) %s.",
                             {__FILE__, __LINE__, "performRequest"}, m_responseTimeoutMs, countOf(report),
                             report.windowText().c_str());
            }
            result.code = kEnrolldOutcomeUnknownErrorCode;
            result.message = "Timed out waiting for enrolld's reply";
            return result;
        }
        return parseResponse(*reply);
    }

    static void reportIo()
    {
        if (const auto report = throttle(kIo).record(); report.report)
        {
            Log::warning(clientLogger(), "enrolld socket I/O error: %llu error(s) %s.",
                         {__FILE__, __LINE__, "performRequest"}, countOf(report), report.windowText().c_str());
        }
    }

    const std::string m_socketPath;
    const std::uint32_t m_connectTimeoutMs;
    const std::uint32_t m_responseTimeoutMs;
    const std::uint32_t m_maxQueueSize;
    // Guards m_queue and m_stopping. Mutable so that the const diagnostics() can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    bool m_stopping {false};
    // Counts refusals for a full queue, not those made while stopping. Atomic because
    // diagnostics() reads it outside the lock.
    std::atomic<std::uint64_t> m_rejectedTotal {0};
    std::vector<std::thread> m_workers;
};

EnrolldClient::EnrolldClient(std::string socketPath,
                             bool workerNode,
                             std::uint32_t connectTimeoutMs,
                             std::uint32_t responseTimeoutMs,
                             std::uint32_t maxQueueSize,
                             std::uint32_t workerThreads)
    : m_impl(std::make_unique<Impl>(
        std::move(socketPath), workerNode, connectTimeoutMs, responseTimeoutMs, maxQueueSize, workerThreads))
{
}

// Safe to run after an explicit stop(). Without the joins done there, destroying a running
// std::thread would terminate the process.
EnrolldClient::~EnrolldClient()
{
    m_impl->stop();
}

// A configured value wins on either kind of node: 3000 stays 3000. With 0, a worker node gets
// 15000 ms and any other node 5000 ms.
std::uint32_t EnrolldClient::resolveResponseTimeoutMs(std::uint32_t configured, bool workerNode)
{
    if (configured != 0)
    {
        return configured;
    }
    return workerNode ? 15000 : 5000;
}

// Serializes on the caller's thread, so invalid UTF-8 throws from this call, and the callback is
// then neither queued nor run.
void EnrolldClient::addAgent(EnrolldAddRequest request, Callback callback)
{
    m_impl->enqueue(serialize(request), std::move(callback));
}

// Shares the queue, the workers and the limits with addAgent(), so a full queue refuses key
// requests too.
void EnrolldClient::reenrollKey(const std::string& agentId, Callback callback)
{
    m_impl->enqueue(serializeKeyRequest(agentId), std::move(callback));
}

void EnrolldClient::stop()
{
    m_impl->stop();
}

EnrolldQueueDiagnostics EnrolldClient::queueDiagnostics() const
{
    return m_impl->diagnostics();
}

} // namespace portald::enrollment
