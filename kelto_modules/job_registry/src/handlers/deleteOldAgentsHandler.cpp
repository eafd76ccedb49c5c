// The old-agents handler: agents disconnected past the window removed through the enrollment
// daemon, resumed from a cursor within one scheduled run.
#include <job_registry/localHandlers.hpp>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include <socket_vocabulary/kdb_vocabulary.h>

#include "agentName.hpp"
#include "moduleLogFns.hpp"

namespace job_registry::handlers
{

using portald::common::epochSeconds;

namespace
{
// Codes of the enrollment daemon's removal command.
constexpr std::int32_t UNKNOWN_AGENT = 9010;
constexpr std::int32_t UNKNOWN_AGENT_ID = 9011;
constexpr std::int32_t WORKER_NODE = 9015;
constexpr std::int32_t BACKLOG_FULL = 9021;

// The "scheduled_run_at" of the run's payload; 0 when there is none.
std::int64_t runKeyOf(const std::string& payload)
{
    if (payload.empty())
    {
        return 0;
    }
    // With exceptions turned off, invalid JSON gives a discarded value, which is not an object and
    // so ends as 0 below.
    const auto value = nlohmann::json::parse(payload, nullptr, false);
    if (!value.is_object())
    {
        return 0;
    }
    const auto slot = value.find("scheduled_run_at");
    if (slot == value.end() || !slot->is_number())
    {
        return 0;
    }
    if (slot->is_number_float())
    {
        const auto number = slot->get<double>();
        // Casting a double outside the int64 range is undefined. The bound lies just under 2^63,
        // about 9.223e18, and NaN fails both comparisons, so it gives 0 too.
        return number >= -9.2e18 && number <= 9.2e18 ? static_cast<std::int64_t>(number) : 0;
    }
    if (slot->is_number_unsigned())
    {
        // The JSON parser stores non-negative integers as unsigned, so ordinary timestamps take
        // this branch; one above the int64 maximum becomes 0 and does not wrap to a negative key.
        const auto number = slot->get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(number);
    }
    return slot->get<std::int64_t>();
}

// Uses the same range checks as runKeyOf but answers nullopt where that gives 0. A 0 here would
// read as a very old keepalive and make the agent look expired.
std::optional<std::int64_t> lastKeepalive(const nlohmann::json* row)
{
    if (row == nullptr || !row->is_object())
    {
        return std::nullopt;
    }
    const auto field = row->find("last_keepalive");
    if (field == row->end() || !field->is_number())
    {
        return std::nullopt;
    }
    if (field->is_number_float())
    {
        const auto number = field->get<double>();
        // Written as a negation so that NaN, for which both comparisons are false, is rejected as
        // well.
        if (!(number >= -9.2e18 && number <= 9.2e18))
        {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (field->is_number_unsigned()
        && field->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    {
        return std::nullopt;
    }
    return field->get<std::int64_t>();
}
} // namespace

// The limit is the disconnection window plus the retention minutes. With now 10000, window 900 and
// 10 minutes the cutoff is 8500: a keepalive of 8499 is expired and 8500 is not. The minutes are
// widened before the multiplication so that it cannot overflow 32 bits.
bool deleteOldExpired(std::int64_t lastKeepalive, std::int64_t now, std::int64_t window, std::int32_t minutes)
{
    return lastKeepalive < now - window - 60 * std::int64_t {minutes};
}

// An agent the daemon does not know counts as success, since nothing is left to remove. Codes not
// listed are retried, so a new permanent refusal needs its own case.
HandlerResult deleteOldOutcome(bool answered, std::int32_t errorCode)
{
    if (!answered)
    {
        return {Outcome::Retryable, "enrolld did not answer the removal"};
    }
    switch (errorCode)
    {
        case 0:
        case UNKNOWN_AGENT:
        case UNKNOWN_AGENT_ID: return {Outcome::Ok, {}};
        case BACKLOG_FULL: return {Outcome::Retryable, "enrolld's deletion backlog is full"};
        // The removal refuses on a worker: this node lost the master role since the run was scheduled.
        case WORKER_NODE: return {Outcome::Terminal, "this node is no longer the cluster master"};
        default: return {Outcome::Retryable, "enrolld refused the removal with error " + std::to_string(errorCode)};
    }
}

DeleteOldAgentsHandler::DeleteOldAgentsHandler(host::IHostOps& ops,
                                               LocalConfig local,
                                               portald::common::SystemClock clock)
    : m_ops(ops)
    , m_local(local)
    , m_clock(std::move(clock))
{
}

// The cursor belongs to one scheduled run. A later call with the same key resumes where the last
// one stopped, and a different key starts again from 0.
std::int32_t DeleteOldAgentsHandler::cursorFor(std::int64_t runKey)
{
    std::lock_guard lock(m_mutex);
    if (runKey != m_runKey)
    {
        m_runKey = runKey;
        m_cursor = 0;
    }
    return m_cursor;
}

void DeleteOldAgentsHandler::setCursor(std::int32_t cursor)
{
    std::lock_guard lock(m_mutex);
    m_cursor = cursor;
}

// Each pass fetches the disconnected agents from the cursor on, reads each one's keepalive again
// and removes those past the limit. The cursor moves over agents that are skipped or removed, but
// not over one whose removal failed. An early stop gives Incomplete and keeps the cursor for the
// next call; reaching the end resets it to 0.
HandlerResult DeleteOldAgentsHandler::run(const ClaimedTask& task, const StopToken& stop)
{
    if (m_local.deleteOldAgents <= 0)
    {
        return {Outcome::Ok, {}};
    }
    const auto cursor = cursorFor(runKeyOf(task.payload));
    if (stop.stopRequested())
    {
        return {Outcome::NotReady, "the manager is shutting down"};
    }
    const auto agents = m_ops.agentsByStatusFrom(cursor, kdb_vocabulary::connection_status::kDisconnected);
    if (!agents)
    {
        return {Outcome::Retryable, "kelto-db did not return the disconnected agents"};
    }
    if (agents->empty())
    {
        setCursor(0);
        return {Outcome::Ok, {}};
    }

    const auto started = epochSeconds(m_clock());
    // The setting is 64 bits wide and the removal call takes 32, so the value is clamped first; a
    // plain cast could turn a large timeout into a negative one.
    const auto removalTimeout =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(m_local.kdbTimeout, 0, std::numeric_limits<std::int32_t>::max()));
    std::int32_t examined = 0;
    std::int32_t removed = 0;
    std::optional<HandlerResult> failure;
    bool stoppedEarly = false;
    for (const auto id : *agents)
    {
        // Tested before each agent, so exactly 200 agents with a batch of 200 finish the run,
        // while 201 end it as Incomplete. Skipped agents count towards the batch too.
        if (examined >= m_local.deleteOldBatch || epochSeconds(m_clock()) - started >= m_local.deleteOldBudget
            || stop.stopRequested())
        {
            stoppedEarly = true;
            break;
        }
        ++examined;
        const auto info = m_ops.agentInfo(id);
        if (!info)
        {
            Log::debugVerbose(moduleLogFn(), "Cannot read agent '%d' data; skipping it this run.", KELTO_LOG_SITE, id);
            setCursor(id);
            continue;
        }
        const auto* row = host::agentRow(*info);
        const auto keepalive = lastKeepalive(row);
        // An agent without a usable keepalive is never removed, because its age cannot be shown.
        if (!keepalive
            || !deleteOldExpired(
                *keepalive, epochSeconds(m_clock()), m_local.agentsDisconnectionTime, m_local.deleteOldAgents))
        {
            setCursor(id);
            continue;
        }
        std::int32_t code = 0;
        const bool answered = m_ops.removeAgent(id, removalTimeout, code);
        auto outcome = deleteOldOutcome(answered, code);
        if (outcome.outcome != Outcome::Ok)
        {
            // The cursor stays before this agent, so the next run examines it first.
            failure = std::move(outcome);
            break;
        }
        ++removed;
        if (const auto name = loggableAgentName(row))
        {
            Log::debug(moduleLogFn(), "Agent '%d' (%s) removed.", KELTO_LOG_SITE, id, name->c_str());
        }
        setCursor(id);
    }
    // Logged before the failure is returned, so removals made earlier in the pass are still
    // reported.
    if (removed > 0)
    {
        Log::info(moduleLogFn(), "Agent retention sweep removed %d agent(s).", KELTO_LOG_SITE, removed);
    }
    if (failure)
    {
        return *failure;
    }
    if (stoppedEarly)
    {
        return {Outcome::Incomplete, "more agents to examine"};
    }
    setCursor(0);
    return {Outcome::Ok, {}};
}

} // namespace job_registry::handlers
