// The disconnect sweep handler: agents past their keepalive marked disconnected and logged.
#include <job_registry/localHandlers.hpp>

#include <nlohmann/json.hpp>

#include <socket_vocabulary/kdb_vocabulary.h>

#include "agentName.hpp"
#include "moduleLogFns.hpp"

namespace job_registry::handlers
{

using portald::common::epochSeconds;

// Has the database mark agents with an old keepalive as disconnected, then logs them. The marking
// is one call that returns the ids affected; the name lookups after it serve the log alone and are
// bounded by count, time and the stop token. Whatever happens to those lookups, the result stays
// Ok, because the marking is already done.
DisconnectSweepHandler::DisconnectSweepHandler(host::IHostOps& ops,
                                               LocalConfig local,
                                               portald::common::SystemClock clock)
    : m_ops(ops)
    , m_local(local)
    , m_clock(std::move(clock))
{
}

HandlerResult DisconnectSweepHandler::run(const ClaimedTask&, const StopToken& stop)
{
    if (stop.stopRequested())
    {
        return {Outcome::NotReady, "the manager is shutting down"};
    }
    const auto started = epochSeconds(m_clock());
    // The cutoff is the current time less the window: at 10000 with a window of 900, it is 9100.
    const auto agents =
        m_ops.disconnectAgents(started - m_local.agentsDisconnectionTime, kdb_vocabulary::sync_status::kSynced);
    if (!agents)
    {
        return {Outcome::Retryable, "kelto-db did not complete the disconnection sweep"};
    }
    if (agents->empty())
    {
        return {Outcome::Ok, {}};
    }
    std::int32_t lookedUp = 0;
    std::int32_t skipped = 0;
    if (m_local.monitorAgents && m_local.disconnectLogMax > 0)
    {
        for (const auto id : *agents)
        {
            if (lookedUp >= m_local.disconnectLogMax || epochSeconds(m_clock()) - started >= m_local.disconnectLogBudget
                || stop.stopRequested())
            {
                // The loop goes on without lookups so that the rest are counted. Of 250 agents
                // with a limit of 200, 200 are looked up and 50 are reported as skipped, if time
                // allows.
                ++skipped;
                continue;
            }
            // Counted before the read, so a failed lookup uses up the allowance as well.
            ++lookedUp;
            const auto info = m_ops.agentInfo(id);
            if (!info)
            {
                Log::debugVerbose(moduleLogFn(),
                                  "Cannot read agent '%d' data; its disconnection is not logged by name.",
                                  KELTO_LOG_SITE,
                                  id);
                continue;
            }
            if (const auto name = loggableAgentName(host::agentRow(*info)))
            {
                Log::debug(moduleLogFn(), "Agent '%d' (%s) is disconnected.", KELTO_LOG_SITE, id, name->c_str());
            }
        }
    }
    Log::info(moduleLogFn(),
              "Agent disconnection sweep transitioned %zu agent(s) to disconnected.",
              KELTO_LOG_SITE,
              agents->size());
    if (skipped > 0)
    {
        Log::info(moduleLogFn(),
                  "%d of them were not logged individually; the per-agent lookup is bounded to %d per sweep.",
                  KELTO_LOG_SITE,
                  skipped,
                  m_local.disconnectLogMax);
    }
    return {Outcome::Ok, {}};
}

} // namespace job_registry::handlers
