// Upgrade delivery to agents older than v5.0.0: the poller thread fetches their
// tasks from the job registry and pushes package, CA and installer step by
// step through the request relay; a table answers their upgrade acknowledgments.
#include <portald/legacy_upgrade.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <daemon_clients/manager_task.h>
#include <portald/agent_version.h>
#include <portald/network/sender.h>
#include <portald/relay/relay.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/mutex_op.h>
#include <shared/paths.h>
#include <shared/string_op.h>
#include <shared/version_op.h>
#include <tv_crypto/sha1_op.h>

namespace
{
constexpr const char* kThreshold = "v5.0.0";
constexpr const char* kNotReady = "Upgrade module is disabled or not ready yet";
constexpr const char* kCaFile = "root-ca.pem";
constexpr const char* kDefaultCa = KELTO_ROOT_CA;
constexpr const char* kClearUpgradeResult = R"({"command":"clear_upgrade_result","parameters":{}})";
constexpr unsigned int kStartupDelay = 65;
constexpr int kAttempts = 5;
constexpr unsigned int kBackOff = 15;
constexpr int kCaAttempts = 3;
constexpr size_t kChunk = 32768;
constexpr int kCaMax = 65536;
// Tasks kept for later cycles; a full list gives up its oldest.
constexpr size_t kRetryMax = 100;
constexpr time_t kRetryMaxAge = 3600;
// Agents whose acknowledgment is tracked at once; beyond it one is not answered and resends.
constexpr size_t kAckMax = 1024;
constexpr time_t kAckQuiet = 300;
constexpr time_t kAckInFlight = 310;
// Between poll cycles, pending acknowledgments are answered at least this often.
constexpr time_t kLongestSleep = 5;
constexpr int kRegistryTimeout = 10;

kelto_clock_t g_clock = kelto_clock_or_real(nullptr);
legacy_task_ca_source_t g_ca {nullptr, nullptr};

std::vector<legacy_task_retry_t> g_retry;

struct AckEntry
{
    std::string agent_id;
    bool pending;
    time_t not_before;
};
std::vector<AckEntry> g_acks;
pthread_mutex_t g_ack_mutex = PTHREAD_MUTEX_INITIALIZER;

time_t now()
{
    return g_clock.now();
}

void pause(unsigned int seconds)
{
    g_clock.pause_ms(static_cast<int64_t>(seconds) * 1000);
}

// A warning on the last attempt, debug level 1 before it.
#define LOG_BY_ATTEMPT(last, ...)                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        if (last)                                                                                                      \
        {                                                                                                              \
            mwarn(__VA_ARGS__);                                                                                        \
        }                                                                                                              \
        else                                                                                                           \
        {                                                                                                              \
            mdebug1(__VA_ARGS__);                                                                                      \
        }                                                                                                              \
    } while (0)

std::string escaped(const char* text, const char* absent)
{
    if (text == nullptr)
    {
        return absent;
    }
    char* out = escape_newlines(text);
    std::string result = out != nullptr ? out : text;
    free(out);
    return result;
}

// A file name the agent and var/upgrade/ both take as one entry: no path.
bool singleName(const char* name)
{
    return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool nameMember(const cJSON* item)
{
    return cJSON_IsString(item) && singleName(item->valuestring);
}

cJSON* fileParameters(const char* file)
{
    cJSON* parameters = cJSON_CreateObject();
    cJSON_AddStringToObject(parameters, "file", file);
    return parameters;
}

cJSON* openParameters(const char* file)
{
    cJSON* parameters = cJSON_CreateObject();
    cJSON_AddStringToObject(parameters, "mode", "wb");
    cJSON_AddStringToObject(parameters, "file", file);
    return parameters;
}

// One "write" step of a chunk; 0 sent, 1 the step failed, 2 base64 failed.
int writeChunk(const char* agent_id, const char* file, const char* bytes, size_t length, bool* no_response,
               bool last_attempt)
{
    char* encoded = encode_base64(length, bytes);
    if (encoded == nullptr)
    {
        return 2;
    }
    cJSON* parameters = cJSON_CreateObject();
    cJSON_AddStringToObject(parameters, "buffer", encoded);
    cJSON_AddNumberToObject(parameters, "length", static_cast<double>(length));
    cJSON_AddStringToObject(parameters, "file", file);
    free(encoded);
    return legacy_task_send_upgrade_command(agent_id, "write", parameters, nullptr, nullptr, no_response,
                                            last_attempt)
               ? 0
               : 1;
}

bool fileStep(const char* agent_id, const char* command, const char* file, char** message, bool* no_response,
              bool last_attempt)
{
    return legacy_task_send_upgrade_command(agent_id, command, fileParameters(file), message, nullptr, no_response,
                                            last_attempt);
}

const char* caPath()
{
    return portald_remote.ca_certificate != nullptr && portald_remote.ca_certificate[0] != '\0'
               ? portald_remote.ca_certificate
               : kDefaultCa;
}

// A version that names a release below the threshold (after one optional "v").
bool targetsOldRelease(const char* version)
{
    if (version == nullptr)
    {
        return false;
    }
    const char* digits = version[0] == 'v' || version[0] == 'V' ? version + 1 : version;
    if (*digits < '0' || *digits > '9')
    {
        return false;
    }
    const std::string normalized = std::string("v") + digits;
    return compare_versions(normalized.c_str(), kThreshold, true) < 0;
}

// The CA text, or empty when it cannot be sent.
std::string readCa()
{
    if (g_ca.leaf_signer_pem == nullptr)
    {
        return {};
    }
    std::vector<char> buffer(kCaMax + 2, '\0');
    const int length = g_ca.leaf_signer_pem(buffer.data(), kCaMax + 1);
    if (length <= 0 || length > kCaMax)
    {
        return {};
    }
    std::string text(buffer.data(), static_cast<size_t>(length));
    const bool begins = text.rfind("-----BEGIN CERTIFICATE-----\n", 0) == 0
                        || text.find("\n-----BEGIN CERTIFICATE-----\n") != std::string::npos;
    const bool ends = text.find("\n-----END CERTIFICATE-----") != std::string::npos;
    return begins && ends ? text : std::string();
}

// One push of the CA; true when the agent's digest matches.
bool pushCa(const char* agent_id, const std::string& ca, const char* digest, bool last_attempt, bool* no_response)
{
    if (!legacy_task_send_upgrade_command(agent_id, "open", openParameters(kCaFile), nullptr, nullptr, no_response,
                                          last_attempt))
    {
        return false;
    }
    for (size_t offset = 0; offset < ca.size(); offset += kChunk)
    {
        const size_t length = std::min(kChunk, ca.size() - offset);
        const int written = writeChunk(agent_id, kCaFile, ca.data() + offset, length, no_response, last_attempt);
        if (written == 2)
        {
            merror("legacy_task_delivery: agent '%s': base64 encoding failed writing the CA", agent_id);
        }
        if (written != 0)
        {
            return false;
        }
    }
    if (!fileStep(agent_id, "close", kCaFile, nullptr, no_response, last_attempt))
    {
        return false;
    }
    char* message = nullptr;
    if (!fileStep(agent_id, "sha1", kCaFile, &message, no_response, last_attempt))
    {
        free(message);
        return false;
    }
    const bool same = message != nullptr && strcmp(message, digest) == 0;
    if (!same)
    {
        LOG_BY_ATTEMPT(last_attempt,
                    "legacy_task_delivery: agent '%s': CA sha1 mismatch after transfer (expected '%s', got '%s')",
                    agent_id, digest, escaped(message, "(none)").c_str());
    }
    free(message);
    return same;
}

void deliverCa(const char* agent_id, const char* task_id, const char* kpk_version)
{
    if (!portald_remote.ca_delivery)
    {
        mdebug1("legacy_task_delivery: agent '%s': CA delivery is disabled (<remote><legacy><ca_delivery>), not "
                "sending the manager CA for task '%s'",
                agent_id, task_id);
        return;
    }
    if (targetsOldRelease(kpk_version))
    {
        mdebug1("legacy_task_delivery: agent '%s': task '%s' targets '%s', below %s, so no CA is sent (nothing on "
                "that version would read it)",
                agent_id, task_id, kpk_version, kThreshold);
        return;
    }
    const std::string ca = readCa();
    if (ca.empty())
    {
        merror("legacy_task_delivery: agent '%s': the configured CA '%s' is missing, unreadable, larger than %d bytes, "
               "carries no certificate, carries no certificate that the certificate this manager serves chains to, "
               "or the one it chains to is not a CA within its validity period; continuing the upgrade without it, "
               "so the agent will come back unverified",
               agent_id, caPath(), kCaMax);
        return;
    }
    if (g_ca.ca_matches_leaf != nullptr && g_ca.ca_matches_leaf() == 0)
    {
        merror("legacy_task_delivery: agent '%s': the certificate this manager serves on the HTTPS listener does not "
               "chain to the configured CA '%s', so it is not sent -- an agent that pinned it would fail every "
               "connection afterwards. Continuing the upgrade without it; fix the CA and the certificate so they "
               "match, then upgrade again",
               agent_id, caPath());
        return;
    }
    os_sha1 digest {};
    TV_SHA1_Str(ca.data(), static_cast<ssize_t>(ca.size()), digest);
    mdebug1("legacy_task_delivery: agent '%s': sending the manager CA '%s' (%u bytes, sha1 '%s') as '%s' for task '%s'",
            agent_id, caPath(), static_cast<unsigned int>(ca.size()), digest, kCaFile, task_id);
    for (int attempt = 1; attempt <= kCaAttempts; ++attempt)
    {
        bool no_response = false;
        if (pushCa(agent_id, ca, digest, attempt == kCaAttempts, &no_response))
        {
            minfo("legacy_task_delivery: agent '%s': delivered the manager CA as '%s' for task '%s'; the agent can "
                  "verify this manager after the upgrade",
                  agent_id, kCaFile, task_id);
            return;
        }
        if (no_response)
        {
            mwarn("legacy_task_delivery: agent '%s': could not deliver the manager CA for task '%s' after %d "
                  "attempt(s); continuing the upgrade, so the agent will come back unverified",
                  agent_id, task_id, attempt);
            return;
        }
    }
    mwarn("legacy_task_delivery: agent '%s': could not deliver the manager CA for task '%s' after %d attempt(s); "
          "continuing the upgrade, so the agent will come back unverified",
          agent_id, task_id, kCaAttempts);
    // An empty file in place of the partial one.
    if (legacy_task_send_upgrade_command(agent_id, "open", openParameters(kCaFile), nullptr, nullptr, nullptr, true))
    {
        fileStep(agent_id, "close", kCaFile, nullptr, nullptr, true);
    }
    else
    {
        mdebug1("legacy_task_delivery: agent '%s': could not truncate a partial '%s' after a failed CA transfer; the "
                "agent-side installer ignores a file with no certificate block",
                agent_id, kCaFile);
    }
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

void legacy_task_set_clock(const kelto_clock_t* clock)
{
    g_clock = kelto_clock_or_real(clock);
}

void legacy_task_delivery_init(const legacy_task_ca_source_t* ca)
{
    {
        TV_MutexLock locked(&g_ack_mutex);
        g_acks.clear();
    }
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

bool legacy_task_send_step(const char* agent_id, const char* step, const char* payload, char** message,
                           bool* malformed, bool* no_response, bool last_attempt, int timeout_seconds)
{
    const std::string text = std::string(step) + " " + payload;
    char* answer = nullptr;
    if (req_send_and_wait(agent_id, text.data(), text.size(), &answer, timeout_seconds) != 0)
    {
        LOG_BY_ATTEMPT(last_attempt, "legacy_task_delivery: agent '%s': no response for step targeting '%s'", agent_id,
                    step);
        if (no_response != nullptr)
        {
            *no_response = true;
        }
        return false;
    }
    if (strcmp(step, "com") == 0)
    {
        const bool ok = strncmp(answer, "ok", 2) == 0;
        free(answer);
        return ok;
    }
    cJSON* parsed = cJSON_Parse(answer);
    free(answer);
    if (parsed == nullptr)
    {
        LOG_BY_ATTEMPT(last_attempt, "legacy_task_delivery: agent '%s' returned a malformed response for step targeting '%s'",
                    agent_id, step);
        if (malformed != nullptr)
        {
            *malformed = true;
        }
        return false;
    }
    const cJSON* text_item = cJSON_GetObjectItem(parsed, "message");
    const char* reply = cJSON_IsString(text_item) ? text_item->valuestring : nullptr;
    if (message != nullptr && reply != nullptr)
    {
        free(*message);
        *message = strdup(reply);
    }
    const cJSON* error = cJSON_GetObjectItem(parsed, "error");
    const bool ok = cJSON_IsNumber(error) && error->valuedouble == 0;
    if (!ok)
    {
        LOG_BY_ATTEMPT(last_attempt, "legacy_task_delivery: agent '%s' rejected step targeting '%s': %s", agent_id, step,
                    escaped(reply, "unknown error").c_str());
    }
    cJSON_Delete(parsed);
    return ok;
}

bool legacy_task_send_upgrade_command(const char* agent_id, const char* command, cJSON* parameters, char** message,
                                      bool* malformed, bool* no_response, bool last_attempt)
{
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "command", command);
    cJSON_AddItemToObject(root, "parameters", parameters);
    char* payload = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    if (payload == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    const bool ok = legacy_task_send_step(agent_id, "upgrade", payload, message, malformed, no_response, last_attempt,
                                          portald_options.response_timeout);
    free(payload);
    return ok;
}

int legacy_task_deliver_remote_upgrade(const char* agent_id, const char* task_id, const cJSON* payload,
                                       bool last_attempt, bool* no_response)
{
    const cJSON* file_item = cJSON_GetObjectItem(payload, "kpk_file");
    const cJSON* sha1_item = cJSON_GetObjectItem(payload, "kpk_sha1");
    const cJSON* installer_item = cJSON_GetObjectItem(payload, "installer");
    // Both names are joined to directories here and on the agent: a path would
    // send or run any file.
    if (!nameMember(file_item) || !cJSON_IsString(sha1_item) || !nameMember(installer_item)
        || strlen(file_item->valuestring) > 4096 - strlen("var/upgrade/"))
    {
        merror("legacy_task_delivery: agent '%s': invalid or incomplete remote_upgrade payload, not delivered",
               agent_id);
        return 2;
    }
    const char* file = file_item->valuestring;
    const char* installer = installer_item->valuestring;
    const cJSON* version_item = cJSON_GetObjectItem(payload, "kpk_version");
    const char* version = cJSON_IsString(version_item) ? version_item->valuestring : nullptr;
    const std::string local = std::string("var/upgrade/") + file;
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

size_t legacy_task_retry_count(void)
{
    return g_retry.size();
}

const legacy_task_retry_t* legacy_task_retry_at(size_t index)
{
    return index < g_retry.size() ? &g_retry[index] : nullptr;
}
