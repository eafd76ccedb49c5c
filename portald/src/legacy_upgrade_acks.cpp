// The legacy agents' upgrade acknowledgments: each answered once with
// "clear_upgrade_result", from a bounded table between the poller's cycles.
#include <portald/legacy_upgrade.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/mutex_op.h>

#include "legacy_upgrade_internal.h"

using namespace legacy_upgrade;

namespace
{
constexpr const char* kClearUpgradeResult = R"({"command":"clear_upgrade_result","parameters":{}})";
// Agents whose acknowledgment is tracked at once; beyond it one is not answered and resends.
constexpr size_t kAckMax = 1024;
constexpr time_t kAckQuiet = 300;
constexpr time_t kAckInFlight = 310;

struct AckEntry
{
    std::string agent_id;
    bool pending;
    time_t not_before;
};
std::vector<AckEntry> g_acks;
pthread_mutex_t g_ack_mutex = PTHREAD_MUTEX_INITIALIZER;

// The first pending entry, now in flight; entries whose guard passed go.
bool takeNextAck(std::string* agent_id)
{
    TV_MutexLock locked(&g_ack_mutex);
    const time_t at = now();
    bool taken = false;
    for (size_t i = 0; i < g_acks.size();)
    {
        AckEntry& entry = g_acks[i];
        if (!taken && entry.pending)
        {
            entry.pending = false;
            entry.not_before = at + kAckInFlight;
            *agent_id = entry.agent_id;
            taken = true;
            ++i;
        }
        else if (!entry.pending && entry.not_before <= at)
        {
            g_acks.erase(g_acks.begin() + static_cast<std::ptrdiff_t>(i));
        }
        else
        {
            ++i;
        }
    }
    return taken;
}

void settleAck(const std::string& agent_id, bool delivered)
{
    TV_MutexLock locked(&g_ack_mutex);
    for (size_t i = 0; i < g_acks.size(); ++i)
    {
        if (g_acks[i].agent_id == agent_id)
        {
            if (delivered)
            {
                g_acks.erase(g_acks.begin() + static_cast<std::ptrdiff_t>(i));
            }
            else
            {
                g_acks[i].not_before = now() + kAckQuiet;
            }
            return;
        }
    }
}

// True when the acknowledgment is to be answered (the caller logs it).
bool offerAck(const char* agent_id)
{
    TV_MutexLock locked(&g_ack_mutex);
    for (AckEntry& entry : g_acks)
    {
        if (entry.agent_id != agent_id)
        {
            continue;
        }
        if (entry.pending)
        {
            mdebug2("legacy_task_delivery: agent '%s' resent its upgrade acknowledgment, a clear_upgrade_result reply "
                    "is already pending",
                    agent_id);
            return false;
        }
        if (entry.not_before > now())
        {
            mdebug1("legacy_task_delivery: agent '%s' resent its upgrade acknowledgment, not replying within %ds of "
                    "the previous clear_upgrade_result",
                    agent_id, static_cast<int>(kAckQuiet));
            return false;
        }
        entry.pending = true;
        return true;
    }
    if (g_acks.size() >= kAckMax)
    {
        mdebug1("legacy_task_delivery: agent '%s': too many upgrade acknowledgments pending (%d), not replying to this "
                "one, the agent will resend it",
                agent_id, static_cast<int>(kAckMax));
        return false;
    }
    g_acks.push_back({agent_id, true, 0});
    return true;
}
} // namespace

void legacy_upgrade::forgetAcks()
{
    TV_MutexLock locked(&g_ack_mutex);
    g_acks.clear();
}

bool legacy_task_process_upgrade_ack(const char* agent_id, const char* text)
{
    cJSON* root = cJSON_Parse(text);
    if (root == nullptr)
    {
        mdebug1("legacy_task_delivery: agent '%s' sent an unparseable upgrade acknowledgment, ignoring", agent_id);
        return false;
    }
    const cJSON* command = cJSON_GetObjectItem(root, "command");
    const cJSON* parameters = cJSON_GetObjectItem(root, "parameters");
    const cJSON* error = cJSON_GetObjectItem(parameters, "error");
    bool wellFormed = false;
    if (!cJSON_IsString(command) || strcmp(command->valuestring, "upgrade_update_status") != 0)
    {
        mdebug1("legacy_task_delivery: agent '%s' sent an upgrade acknowledgment with an unexpected 'command', "
                "ignoring",
                agent_id);
    }
    else if (!cJSON_IsObject(parameters))
    {
        mdebug1("legacy_task_delivery: agent '%s' sent an upgrade acknowledgment with a missing or invalid "
                "'parameters', ignoring",
                agent_id);
    }
    else if (!cJSON_IsNumber(error))
    {
        mdebug1("legacy_task_delivery: agent '%s' sent an upgrade acknowledgment with a missing or invalid "
                "'parameters.error', ignoring",
                agent_id);
    }
    else
    {
        wellFormed = true;
        if (offerAck(agent_id))
        {
            const cJSON* message = cJSON_GetObjectItem(parameters, "message");
            const std::string shown = escaped(cJSON_IsString(message) ? message->valuestring : nullptr, "(no message)");
            const int code = error->valueint;
            if (code != 0)
            {
                mwarn("legacy_task_delivery: agent '%s' reported upgrade result (error %d: %s), replying with "
                      "clear_upgrade_result",
                      agent_id, code, shown.c_str());
            }
            else
            {
                minfo("legacy_task_delivery: agent '%s' reported upgrade result (error %d: %s), replying with "
                      "clear_upgrade_result",
                      agent_id, code, shown.c_str());
            }
        }
    }
    cJSON_Delete(root);
    return wellFormed;
}

void legacy_task_ack_drain_until(time_t deadline)
{
    std::string agent_id;
    while (now() < deadline && takeNextAck(&agent_id))
    {
        const int timeout = std::min(portald_options.response_timeout, 10);
        const bool delivered = legacy_task_send_step(agent_id.c_str(), "upgrade", kClearUpgradeResult, nullptr,
                                                     nullptr, nullptr, true, timeout);
        if (!delivered)
        {
            mwarn("legacy_task_delivery: agent '%s': failed to deliver 'clear_upgrade_result', the agent may keep "
                  "resending its upgrade acknowledgment",
                  agent_id.c_str());
        }
        settleAck(agent_id, delivered);
    }
}
