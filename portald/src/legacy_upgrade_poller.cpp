// Upgrade delivery to agents older than v5.0.0: the poller thread that fetches their
// tasks from the job registry, and its retry list (the clock, the steps, the CA, the
// package push and the acknowledgments live beside it).
#include <portald/legacy_upgrade.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <daemon_clients/manager_task.h>
#include <portald/agent_version.h>
#include <portald/network/sender.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/paths.h>

#include "legacy_upgrade_internal.h"

using namespace legacy_upgrade;

namespace
{
constexpr unsigned int kStartupDelay = 65;
// Tasks kept for later cycles; a full list gives up its oldest.
constexpr size_t kRetryMax = 100;
constexpr time_t kRetryMaxAge = 3600;
// Between poll cycles, pending acknowledgments are answered at least this often.
constexpr time_t kLongestSleep = 5;
constexpr int kRegistryTimeout = 10;

std::vector<legacy_task_retry_t> g_retry;

bool isConnected(const std::vector<std::string>& ids, const std::string& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::vector<std::string> connectedAgents()
{
    std::vector<std::string> ids;
    keys_lock_read();
    for (unsigned int i = 0; i < portald_keys.count; ++i)
    {
        const agent_keyentry_t* entry = portald_keys.entries[i];
        if (entry->socket >= 0 && entry->id != nullptr)
        {
            ids.emplace_back(entry->id);
        }
    }
    keys_unlock();
    return ids;
}

void purgeRetryList()
{
    const time_t at = now();
    for (size_t i = 0; i < g_retry.size();)
    {
        if (at - g_retry[i].added > kRetryMaxAge)
        {
            mdebug1("legacy_task_delivery: agent '%s': task '%s' dropped from the retry list, older than %ds",
                    g_retry[i].agent_id.c_str(), g_retry[i].task_id.c_str(), static_cast<int>(kRetryMaxAge));
            g_retry.erase(g_retry.begin() + static_cast<std::ptrdiff_t>(i));
        }
        else
        {
            ++i;
        }
    }
}

void processRetryList(const std::vector<std::string>& connected)
{
    for (size_t i = 0; i < g_retry.size();)
    {
        legacy_task_retry_t& entry = g_retry[i];
        if (!isConnected(connected, entry.agent_id) || !legacy_task_agent_is_pre_v5(entry.agent_id.c_str(), nullptr))
        {
            ++i;
            continue;
        }
        cJSON* payload = cJSON_Parse(entry.payload.c_str());
        if (payload == nullptr)
        {
            merror("legacy_task_delivery: agent '%s': task '%s' has an unparsable payload in the retry list, dropping "
                   "it",
                   entry.agent_id.c_str(), entry.task_id.c_str());
            g_retry.erase(g_retry.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++entry.attempts;
        mdebug1("legacy_task_delivery: agent '%s': retrying task '%s' from the retry list (attempt %d)",
                entry.agent_id.c_str(), entry.task_id.c_str(), entry.attempts);
        bool no_response = false;
        legacy_task_attempt_delivery(entry.agent_id.c_str(), entry.task_id.c_str(), payload, &no_response);
        cJSON_Delete(payload);
        if (no_response)
        {
            ++i;
        }
        else
        {
            g_retry.erase(g_retry.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void deliverPending(const char* agent_id, const char* version)
{
    mdebug2("legacy_task_delivery: agent '%s' (version '%s') is eligible, retrieving pending tasks", agent_id,
            version != nullptr ? version : "");
    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "agent_id", agent_id);
    bool reached = false;
    cJSON* answer = legacy_job_registry_request("/v1/tasks/pending", body, &reached);
    cJSON_Delete(body);
    if (answer == nullptr)
    {
        if (reached)
        {
            mwarn("legacy_task_delivery: invalid JSON response from the Task Manager for agent '%s'", agent_id);
        }
        else
        {
            mwarn("legacy_task_delivery: could not reach the Task Manager socket '%s' for agent '%s'", TASK_HTTP_SOCK,
                  agent_id);
        }
        return;
    }
    const cJSON* listed = cJSON_GetObjectItem(answer, "tasks");
    const cJSON* tasks = cJSON_IsArray(listed) ? listed : nullptr;
    const cJSON* task = nullptr;
    cJSON_ArrayForEach(task, tasks)
    {
        const cJSON* id = cJSON_GetObjectItem(task, "task_id");
        const char* task_id = cJSON_IsString(id) ? id->valuestring : "unknown";
        const cJSON* type = cJSON_GetObjectItem(task, "task_type");
        if (!cJSON_IsString(type) || strcmp(type->valuestring, "remote_upgrade") != 0)
        {
            minfo("legacy_task_delivery: task type '%s' not supported for legacy agents, not delivered (task '%s', "
                  "agent '%s')",
                  cJSON_IsString(type) ? type->valuestring : "unknown", task_id, agent_id);
            continue;
        }
        const cJSON* payload = cJSON_GetObjectItem(task, "payload");
        if (!cJSON_IsObject(payload))
        {
            merror("legacy_task_delivery: task '%s' for agent '%s' has an invalid payload, not delivered", task_id,
                   agent_id);
            continue;
        }
        cJSON* copy = cJSON_Duplicate(payload, true);
        if (copy == nullptr)
        {
            merror("legacy_task_delivery: task '%s' for agent '%s': could not copy the payload, not delivered",
                   task_id, agent_id);
            continue;
        }
        bool no_response = false;
        legacy_task_attempt_delivery(agent_id, task_id, copy, &no_response);
        if (no_response)
        {
            legacy_task_retry_list_add(agent_id, id, copy);
        }
        cJSON_Delete(copy);
    }
    cJSON_Delete(answer);
}
} // namespace

void legacy_task_delivery_init(const legacy_task_ca_source_t* ca)
{
    forgetAcks();
    g_retry.clear();
    g_ca = ca != nullptr ? *ca : legacy_task_ca_source_t {nullptr, nullptr};
}

bool legacy_task_agent_is_pre_v5(const char* agent_id, char** version)
{
    char* text = nullptr;
    const int result = agent_meta_check_version(agent_id, kThreshold, &text);
    switch (result)
    {
        case 0:
            mdebug1("legacy_task_delivery: agent '%s' has no known version, skipping this cycle (leaving any pending "
                    "tasks for the HTTPS control endpoint)",
                    agent_id);
            break;
        case 1:
            mdebug1("legacy_task_delivery: agent '%s' reported an unparseable version '%s', skipping", agent_id, text);
            break;
        case 2:
            mdebug2("legacy_task_delivery: agent '%s' is on '%s' (>= %s), skipping", agent_id, strchr(text, 'v'),
                    kThreshold);
            break;
        default: break;
    }
    if (result == 3 && version != nullptr)
    {
        *version = text;
    }
    else
    {
        free(text);
    }
    return result == 3;
}

cJSON* legacy_job_registry_request(const char* path, const cJSON* body, bool* reached)
{
    int64_t status = 0;
    cJSON* answer = manager_task_request(path, cJSON_Duplicate(body, true), kRegistryTimeout, &status);
    const bool success = status >= 200 && status <= 299;
    *reached = success;
    if (!success)
    {
        cJSON_Delete(answer);
        return nullptr;
    }
    return answer;
}

void legacy_task_retry_list_add(const char* agent_id, const cJSON* task_id, const cJSON* payload)
{
    if (!cJSON_IsString(task_id))
    {
        merror("legacy_task_delivery: agent '%s': a remote_upgrade task got no response but has no 'task_id', cannot "
               "add it to the retry list -- it will not be retried",
               agent_id);
        return;
    }
    char* text = cJSON_PrintUnformatted(payload);
    if (text == nullptr)
    {
        merror("legacy_task_delivery: agent '%s': task '%s' got no response but its payload could not be serialized "
               "for the retry list -- it will not be retried",
               agent_id, task_id->valuestring);
        return;
    }
    for (const legacy_task_retry_t& entry : g_retry)
    {
        if (entry.task_id == task_id->valuestring)
        {
            mdebug1("legacy_task_delivery: agent '%s': task '%s' is already in the retry list, not duplicating",
                    agent_id, task_id->valuestring);
            free(text);
            return;
        }
    }
    if (g_retry.size() >= kRetryMax)
    {
        const auto oldest = std::min_element(g_retry.begin(), g_retry.end(),
                                             [](const auto& a, const auto& b) { return a.added < b.added; });
        mwarn("legacy_task_delivery: retry list full (%d entries), dropping oldest task '%s' for agent '%s' to make "
              "room for task '%s' for agent '%s'",
              static_cast<int>(kRetryMax), oldest->task_id.c_str(), oldest->agent_id.c_str(), task_id->valuestring,
              agent_id);
        g_retry.erase(oldest);
    }
    g_retry.push_back({agent_id, task_id->valuestring, text, now(), 1});
    free(text);
    mdebug1("legacy_task_delivery: agent '%s': task '%s' added to the retry list for a future poll cycle", agent_id,
            task_id->valuestring);
}

void legacy_upgrade_poll_cycle(void)
{
    const std::vector<std::string> connected = connectedAgents();
    mdebug2("legacy_task_delivery: checking %zu connected agent(s)", connected.size());
    purgeRetryList();
    processRetryList(connected);
    for (const std::string& id : connected)
    {
        char* version = nullptr;
        if (legacy_task_agent_is_pre_v5(id.c_str(), &version))
        {
            deliverPending(id.c_str(), version);
        }
        free(version);
    }
}

void* legacy_upgrade_task_delivery(void* unused)
{
    (void)unused;
    minfo("legacy_task_delivery: poller thread started (startup delay %ds, poll interval %ds)",
          static_cast<int>(kStartupDelay), portald_options.legacy_task_polling_interval);
    pause(kStartupDelay);
    for (;;)
    {
        legacy_upgrade_poll_cycle();
        const time_t deadline = now() + portald_options.legacy_task_polling_interval;
        for (;;)
        {
            legacy_task_ack_drain_until(deadline);
            const time_t at = now();
            if (at >= deadline)
            {
                break;
            }
            pause(static_cast<unsigned int>(std::min(deadline - at, kLongestSleep)));
        }
    }
}

size_t TEST_legacy_task_retry_count(void)
{
    return g_retry.size();
}

const legacy_task_retry_t* TEST_legacy_task_retry_at(size_t index)
{
    return index < g_retry.size() ? &g_retry[index] : nullptr;
}
