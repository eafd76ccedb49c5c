// One remote_upgrade task pushed to a legacy agent: the package copied step by step,
// checked by its SHA-1, the CA, then the installer; with the attempts around it.
#include <portald/legacy_upgrade.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <kelto_paths/kelto_paths.h>

#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>

#include "legacy_upgrade_internal.h"

using namespace legacy_upgrade;

namespace
{
constexpr const char* kNotReady = "Upgrade module is disabled or not ready yet";
constexpr int kAttempts = 5;
constexpr unsigned int kBackOff = 15;

// A file name the agent and var/upgrade/ both take as one entry: no path.
bool singleName(const char* name)
{
    return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool nameMember(const cJSON* item)
{
    return cJSON_IsString(item) && singleName(item->valuestring);
}

// Sends the package's bytes; 0, 1 (a step failed) or 2 (the local file).
int sendPackage(const char* agent_id, const char* file, const std::string& path, bool last_attempt,
                bool* no_response)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        merror("legacy_task_delivery: agent '%s': cannot open local KPK file '%s': %s", agent_id, path.c_str(),
               strerror(errno));
        return 2;
    }
    std::vector<char> chunk(kChunk);
    int result = 0;
    for (;;)
    {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            merror("legacy_task_delivery: agent '%s': cannot open local KPK file '%s': %s", agent_id, path.c_str(),
                   strerror(errno));
            result = 2;
            break;
        }
        if (got == 0)
        {
            break;
        }
        const int written = writeChunk(agent_id, file, chunk.data(), static_cast<size_t>(got), no_response,
                                       last_attempt);
        if (written == 2)
        {
            merror("legacy_task_delivery: agent '%s': base64 encoding failed writing '%s'", agent_id, file);
            result = 2;
            break;
        }
        if (written == 1)
        {
            LOG_BY_ATTEMPT(last_attempt, "legacy_task_delivery: agent '%s': 'write' step failed, aborting push", agent_id);
            result = 1;
            break;
        }
    }
    close(fd);
    return result;
}
} // namespace

int legacy_task_deliver_remote_upgrade(const char* agent_id, const char* task_id, const cJSON* payload,
                                       bool last_attempt, bool* no_response)
{
    const cJSON* file_item = cJSON_GetObjectItem(payload, "kpk_file");
    const cJSON* sha1_item = cJSON_GetObjectItem(payload, "kpk_sha1");
    const cJSON* installer_item = cJSON_GetObjectItem(payload, "installer");
    // Both names are joined to directories here and on the agent: a path would
    // send or run any file.
    if (!nameMember(file_item) || !cJSON_IsString(sha1_item) || !nameMember(installer_item)
        || strlen(file_item->valuestring) > 4096 - strlen(KELTO_UPGRADE_DIR "/"))
    {
        merror("legacy_task_delivery: agent '%s': invalid or incomplete remote_upgrade payload, not delivered",
               agent_id);
        return 2;
    }
    const char* file = file_item->valuestring;
    const char* installer = installer_item->valuestring;
    const cJSON* version_item = cJSON_GetObjectItem(payload, "kpk_version");
    const char* version = cJSON_IsString(version_item) ? version_item->valuestring : nullptr;
    const std::string local = std::string(KELTO_UPGRADE_DIR "/") + file;
    minfo("legacy_task_delivery: delivering remote_upgrade task '%s' to agent '%s' (kpk: '%s')", task_id, agent_id,
          file);

    if (!legacy_task_send_step(agent_id, "com", "lock_restart -1", nullptr, nullptr, no_response, last_attempt,
                               portald_options.response_timeout))
    {
        LOG_BY_ATTEMPT(last_attempt, "legacy_task_delivery: agent '%s': 'lock_restart' step failed, aborting push",
                    agent_id);
        return 1;
    }
    char* message = nullptr;
    bool malformed = false;
    if (!legacy_task_send_upgrade_command(agent_id, "open", openParameters(file), &message, &malformed, no_response,
                                          last_attempt))
    {
        LOG_BY_ATTEMPT(last_attempt, "legacy_task_delivery: agent '%s': 'open' step failed, aborting push", agent_id);
        const bool notReady = message != nullptr && strcmp(message, kNotReady) == 0;
        free(message);
        if (!last_attempt && (notReady || malformed))
        {
            mdebug1("legacy_task_delivery: agent '%s': 'open' %s, backing off %ds before the next attempt", agent_id,
                    notReady ? "rejected as not ready yet" : "answered with a malformed response",
                    static_cast<int>(kBackOff));
            pause(kBackOff);
        }
        return 1;
    }
    free(message);
    message = nullptr;
    if (const int sent = sendPackage(agent_id, file, local, last_attempt, no_response); sent != 0)
    {
        return sent;
    }
    if (!fileStep(agent_id, "close", file, nullptr, no_response, last_attempt))
    {
        LOG_BY_ATTEMPT(last_attempt, "legacy_task_delivery: agent '%s': 'close' step failed, aborting push", agent_id);
        return 1;
    }
    if (!fileStep(agent_id, "sha1", file, &message, no_response, last_attempt))
    {
        LOG_BY_ATTEMPT(last_attempt, "legacy_task_delivery: agent '%s': 'sha1' step failed, aborting push", agent_id);
        free(message);
        return 1;
    }
    if (message == nullptr || strcmp(message, sha1_item->valuestring) != 0)
    {
        LOG_BY_ATTEMPT(last_attempt,
                    "legacy_task_delivery: agent '%s': sha1 mismatch after transfer (expected '%s', got '%s'), aborting",
                    agent_id, sha1_item->valuestring, escaped(message, "(none)").c_str());
        free(message);
        return 1;
    }
    free(message);
    message = nullptr;

    deliverCa(agent_id, task_id, version);

    cJSON* parameters = fileParameters(file);
    cJSON_AddStringToObject(parameters, "installer", installer);
    if (!legacy_task_send_upgrade_command(agent_id, "upgrade", parameters, &message, nullptr, nullptr, last_attempt))
    {
        merror("legacy_task_delivery: agent '%s': 'upgrade' step failed", agent_id);
        free(message);
        return 2;
    }
    if (message != nullptr && message[0] == '0')
    {
        minfo("legacy_task_delivery: successfully delivered remote_upgrade task '%s' to agent '%s' (kpk: '%s')",
              task_id, agent_id, file);
        free(message);
        return 0;
    }
    merror("legacy_task_delivery: agent '%s': installer script failed (exit status: %s)", agent_id,
           escaped(message, "unknown").c_str());
    free(message);
    return 2;
}

int legacy_task_attempt_delivery(const char* agent_id, const char* task_id, const cJSON* payload, bool* no_response)
{
    *no_response = false;
    int result = 1;
    for (int attempt = 1; attempt <= kAttempts; ++attempt)
    {
        bool unanswered = false;
        result = legacy_task_deliver_remote_upgrade(agent_id, task_id, payload, attempt == kAttempts, &unanswered);
        if (unanswered)
        {
            *no_response = true;
            return result;
        }
        if (result != 1)
        {
            return result;
        }
    }
    mwarn("legacy_task_delivery: agent '%s': task '%s' did not succeed after %d attempt(s) of rejections, giving up",
          agent_id, task_id, kAttempts);
    return result;
}
