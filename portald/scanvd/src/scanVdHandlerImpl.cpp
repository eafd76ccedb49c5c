// One scan request per call to the scanner's socket: sends the agent and feed
// offset, maps the scanner's answer to an outcome and its counter, and warns
// (throttled) when the scanner cannot be reached.
#include "portald/scanvd/scanVdHandlerImpl.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include <module_log/moduleLog.hpp>
#include <nlohmann/json.hpp>
#include <uds_http_client/udsHttpClient.hpp>

#include "line_format/logText.hpp"
#include "log_throttle/logThrottle.hpp"
#include "portald/control/vdClient.hpp"

namespace portald::scanvd
{
namespace
{
using endpoints::scanvd::ScanVdResponse;

const Log::LogFn& handlerLogger()
{
    // The static is built on the first call, so no logger exists before something is logged, and
    // later calls share it.
    static const Log::LogFn logger("kelto-manager-portald:scanvd-handler");
    return logger;
}

// Used by the Impl constructor so that a zero or negative timeout never reaches the socket client.
// With a fallback of 5, both 0 and -1 give 5, while 1 stays 1.
long positiveOr(long seconds, long fallback)
{
    return seconds > 0 ? seconds : fallback;
}

void add(const std::shared_ptr<kelto::metrics::ICounter>& counter)
{
    // A counter left null in ScanVdMetrics is skipped, so a handler can run with a partly filled
    // set.
    if (counter)
    {
        counter->add(1);
    }
}

// The reason code of a refusal: the "error" string of a JSON object, else "vd_error".
std::string reasonOf(const std::string& body)
{
    // The false turns parse exceptions off. Text that is not JSON gives a discarded value, which
    // is not an object, and so falls through to "vd_error".
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_object())
    {
        const auto found = document.find("error");
        // The type is checked before get, which would throw on a value such as {"error":5}.
        if (found != document.end() && found->is_string())
        {
            return found->get<std::string>();
        }
    }
    return "vd_error";
}
} // namespace

// Holds the state of one handler and does its work. The outer class only forwards to it, which
// keeps the throttle and the HTTP client out of the public header.
class ScanVdHandlerImpl::Impl
{
public:
    Impl(std::shared_ptr<common::VdClient> client,
         ScanVdMetrics& counters,
         std::string path,
         long readTimeout,
         long writeTimeout,
         const common::SteadyClock& clock)
        : vdClient(std::move(client))
        , metrics(counters)
        , socketPath(std::move(path))
        , readTimeoutSeconds(positiveOr(readTimeout, 5))
        , writeTimeoutSeconds(positiveOr(writeTimeout, VD_SCAN_WRITE_TIMEOUT_SECONDS))
        , throttle(common::LogThrottle::kDefaultIntervalNs, clock)
    {
    }

    // Each path that returns from here has called the completion once, after bumping its counter,
    // so a caller that reads the counters in the completion sees its own request counted.
    void handleVdScan(std::uint32_t agentId,
                      std::uint64_t feedOffset,
                      const std::function<void(const ScanVdResponse&)>& completion);
    // Returns the HTTP status and a reason code. Status 200 comes with an empty reason, and status
    // 0 means there was no usable answer.
    std::pair<int, std::string> postScan(std::uint32_t agentId) const;

    std::shared_ptr<common::VdClient> vdClient;
    // Held by reference, so the caller's ScanVdMetrics must outlive the handler.
    ScanVdMetrics& metrics;
    const std::string socketPath;
    const long readTimeoutSeconds;
    const long writeTimeoutSeconds;
    // One throttle serves all agents of this handler, so failures for different agents add up in
    // the same warning.
    common::LogThrottle throttle;
};

std::pair<int, std::string> ScanVdHandlerImpl::Impl::postScan(std::uint32_t agentId) const
{
    // Whatever throws in here, be it the exchange or the reading of the answer, ends as
    // "vd_unreachable", so handleVdScan still gets a result to complete with.
    try
    {
        // Agent ids are written padded to three digits across the manager.
        char body[48];
        // The padding is a minimum: agent 7 becomes "007" and agent 12345 stays "12345". The
        // longest 32-bit id has 10 digits, which makes 25 characters plus the terminator and fits
        // the 48 bytes.
        std::snprintf(body, sizeof(body), "{\"agent_id\":\"%03u\"}", agentId);
        const auto answer = uds_http_client::post(socketPath, "/vulnerability-detector/scan", body, "application/json",
                                                  {readTimeoutSeconds, writeTimeoutSeconds});
        if (!answer.reached)
        {
            return {0, "vd_unreachable"};
        }
        // The body of a 200 is not read, so an "error" field in it changes nothing. Any other
        // status counts as a refusal, whatever its class.
        if (answer.status == 200)
        {
            return {200, {}};
        }
        return {answer.status, reasonOf(answer.body)};
    }
    catch (...)
    {
        return {0, "vd_unreachable"};
    }
}

void ScanVdHandlerImpl::Impl::handleVdScan(std::uint32_t agentId,
                                           std::uint64_t feedOffset,
                                           const std::function<void(const ScanVdResponse&)>& completion)
{
    Log::debug(handlerLogger(),
               "VD scan request for agent %u with offset %llu",
               KELTO_LOG_SITE,
               agentId,
               static_cast<unsigned long long>(feedOffset));
    add(metrics.requests);
    // Agent 0 is turned away before the feed state is read, so neither of the scanner's routes is
    // asked. The version in this answer is therefore a plain 0, not the current offset.
    if (agentId == 0)
    {
        Log::warning(handlerLogger(), "VD scan request rejected: invalid agent ID (0)", KELTO_LOG_SITE);
        add(metrics.invalidAgent);
        completion({ScanVdResponse::Outcome::InvalidAgent, 0, {}});
        return;
    }
    // The client may answer from its cache, so this can trail the scanner's real offset until the
    // cache expires. It reads 0 when the scanner was not reached: a request at offset 0 then goes
    // on to the scan call and fails there, and any other offset ends as a mismatch.
    const auto current = vdClient->getFeedState().offset;
    // The test is for inequality, so a requested offset ahead of the current one is refused just
    // like an older one. The answer carries the current offset, and no scan is posted.
    if (feedOffset != current)
    {
        Log::debug(handlerLogger(),
                   "VD scan offset mismatch for agent %u: requested=%llu, current=%llu",
                   KELTO_LOG_SITE,
                   agentId,
                   static_cast<unsigned long long>(feedOffset),
                   static_cast<unsigned long long>(current));
        add(metrics.versionMismatch);
        completion({ScanVdResponse::Outcome::VersionMismatch, current, {}});
        return;
    }
    auto [status, reason] = postScan(agentId);
    if (status == 200)
    {
        Log::debug(handlerLogger(),
                   "VD queued the scan for agent %u at offset %llu",
                   KELTO_LOG_SITE,
                   agentId,
                   static_cast<unsigned long long>(current));
        add(metrics.accepted);
        completion({ScanVdResponse::Outcome::Accepted, current, {}});
        return;
    }
    // From here the outcome is Unavailable in every case. The reason only selects the counter and
    // whether a warning is due: a full queue and a missing indexer are counted without a log line.
    if (reason == "scan_queue_full")
    {
        add(metrics.queueFull);
    }
    else if (reason == "indexer_unavailable")
    {
        add(metrics.indexerUnavailable);
    }
    else if (reason == "vd_not_initialized")
    {
        // Shares the counter of the general failures but stays at debug level and does not touch
        // the throttle, so it is not part of the occurrences in the warning below.
        add(metrics.vdError);
        Log::debug(handlerLogger(), "VD scan request for agent %u refused: VD not initialized", KELTO_LOG_SITE, agentId);
    }
    else
    {
        add(metrics.vdError);
        // Every failure is recorded, but only some produce a report. If three failures come close
        // together, the first is reported as 1; a fourth after the interval is reported as 3,
        // covering the two held back and itself.
        if (const auto report = throttle.record(); report.report)
        {
            Log::warning(handlerLogger(),
                         "Answered %llu scan request(s) with 503 %s: VD did not queue them (last: %s). The agents "
                         "retry on their next notify.",
                         KELTO_LOG_SITE,
                         static_cast<unsigned long long>(report.occurrences),
                         report.windowText().c_str(),
                         common::boundedLogText(reason).c_str());
        }
    }
    // The reason is moved out only here, after the comparisons and the warning have used it.
    completion({ScanVdResponse::Outcome::Unavailable, current, std::move(reason)});
}

ScanVdHandlerImpl::ScanVdHandlerImpl(std::shared_ptr<common::VdClient> vdClient,
                                     ScanVdMetrics& metrics,
                                     std::string socketPath,
                                     long readTimeoutSeconds,
                                     long writeTimeoutSeconds,
                                     common::SteadyClock clock)
    : m_impl(std::make_unique<Impl>(
          std::move(vdClient), metrics, std::move(socketPath), readTimeoutSeconds, writeTimeoutSeconds, clock))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that class.
ScanVdHandlerImpl::~ScanVdHandlerImpl() = default;

long long ScanVdHandlerImpl::getBudgetMs() const
{
    // The stored timeouts are used, after their fallback: 0 and -1 count as 5 s each, giving (5 +
    // 5 + 2) * 1000 = 12000 ms.
    return (static_cast<long long>(m_impl->writeTimeoutSeconds) + m_impl->readTimeoutSeconds + 2) * 1000;
}

void ScanVdHandlerImpl::handleVdScan(std::uint32_t agentId,
                                     std::uint64_t feedOffset,
                                     std::function<void(const ScanVdResponse&)> completion)
{
    // Passing the completion on by reference is enough, since the exchange blocks and the
    // completion has run before this returns.
    m_impl->handleVdScan(agentId, feedOffset, completion);
}

} // namespace portald::scanvd
