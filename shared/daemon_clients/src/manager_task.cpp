// The job registry's task client on task-http.sock, and task ids hashed from seed texts.
#include <daemon_clients/manager_task.h>

#include <cJSON.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <shared/debug_op.h>
#include <shared/http_op.h>
#include <shared/randombytes.h>
#include <shared/string_op.h>
#include <tv_crypto/sha256_op.h>

namespace
{
constexpr size_t kSeedSize = 128;
constexpr size_t kAnswerSize = 16384;
constexpr int64_t kConnectTimeoutMs = 2000;

struct JsonDeleter
{
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

char* hashSeed(const char* format, const char* word, long long number)
{
    if (word == nullptr || *word == '\0')
    {
        return nullptr;
    }
    char seed[kSeedSize];
    snprintf(seed, sizeof seed, format, word, number);
    return manager_task_hash(seed);
}

char* copyText(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return copy;
}
} // namespace

char* manager_task_hash(const char* text)
{
    auto* digest = static_cast<char*>(calloc(1, sizeof(os_sha256)));
    if (digest == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    TV_SHA256_String(text, digest);
    return digest;
}

char* manager_task_delete_id(const char* agent_id, long long epoch)
{
    return hashSeed("mt:del:%s:%lld", agent_id, epoch);
}

char* manager_task_schedule_id(const char* schedule, long long slot)
{
    return hashSeed("mt:sched:%s:%lld", schedule, slot);
}

char* manager_task_random_id(const char* type)
{
    if (type == nullptr || *type == '\0')
    {
        return nullptr;
    }
    char seed[kSeedSize];
    int length = snprintf(seed, sizeof seed, "mt:%s:", type);
    size_t used = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof seed - 1);
    unsigned char bytes[16];
    randombytes(bytes, sizeof bytes);
    w_bytes_to_hex(bytes, sizeof bytes, seed + used, sizeof seed - used);
    return manager_task_hash(seed);
}

cJSON* manager_task_request(const char* path, cJSON* body, int timeout_seconds, int64_t* status)
{
    if (status != nullptr)
    {
        *status = 0;
    }
    char* text = cJSON_PrintUnformatted(body);
    cJSON_Delete(body);
    if (text == nullptr)
    {
        return nullptr;
    }
    char url[512];
    snprintf(url, sizeof url, "http://localhost%s", path);
    uhttp_client_options_t options {};
    options.socket_path = TASK_HTTP_SOCK;
    options.url = url;
    options.content_type = "application/json";
    options.timeout_ms = timeout_seconds < 1 ? 0 : static_cast<int64_t>(timeout_seconds) * 1000;
    options.connect_timeout_ms = kConnectTimeoutMs;
    uhttp_client* client = uhttp_client_new(&options);
    if (client == nullptr)
    {
        free(text);
        return nullptr;
    }
    std::vector<char> answer(kAnswerSize, '\0');
    uhttp_client_set_buffer(client, answer.data(), kAnswerSize - 1);
    uhttp_response_t response {};
    uhttp_post(client, text, strlen(text), &response);
    const size_t length = std::min(client->response_len, kAnswerSize - 1);
    uhttp_client_free(client);
    free(text);
    if (status != nullptr)
    {
        *status = response.http_status;
    }
    if (response.http_status == 0)
    {
        mdebug1("Manager task request '%s' did not reach the task manager.", path);
        return nullptr;
    }
    answer[length] = '\0';
    cJSON* parsed = cJSON_Parse(answer.data());
    if (parsed == nullptr)
    {
        mdebug1("Manager task request '%s' answered something that is not JSON.", path);
    }
    return parsed;
}

int manager_task_create(const manager_task_params_t* params, int timeout_seconds, char** task_id)
{
    if (task_id != nullptr)
    {
        *task_id = nullptr;
    }
    if (params == nullptr || params->task_id == nullptr || params->task_type == nullptr || params->payload == nullptr)
    {
        return -1;
    }
    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "task_id", params->task_id);
    cJSON_AddStringToObject(body, "task_type", params->task_type);
    cJSON_AddStringToObject(body, "payload", params->payload);
    if (params->agent_id != nullptr)
    {
        cJSON_AddStringToObject(body, "agent_id", params->agent_id);
    }
    cJSON_AddNumberToObject(body, "create_time", static_cast<double>(params->create_time));
    if (params->next_attempt_at > 0)
    {
        cJSON_AddNumberToObject(body, "next_attempt_at", static_cast<double>(params->next_attempt_at));
    }
    cJSON_AddBoolToObject(body, "coalesce", params->coalesce);
    if (params->max_pending > 0)
    {
        cJSON_AddNumberToObject(body, "max_pending", params->max_pending);
    }
    JsonPtr answer(manager_task_request("/v1/manager-tasks", body, timeout_seconds, nullptr));
    if (!answer)
    {
        return -1;
    }
    const cJSON* result = cJSON_GetObjectItemCaseSensitive(answer.get(), "result");
    if (!cJSON_IsString(result))
    {
        return -1;
    }
    static constexpr const char* kResults[] = {"created", "coalesced", "collided", "queue_full"};
    for (int code = MANAGER_TASK_CREATED; code <= MANAGER_TASK_QUEUE_FULL; ++code)
    {
        if (strcmp(result->valuestring, kResults[code]) != 0)
        {
            continue;
        }
        const cJSON* id = cJSON_GetObjectItemCaseSensitive(answer.get(), "task_id");
        if (task_id != nullptr && cJSON_IsString(id))
        {
            *task_id = copyText(id->valuestring);
        }
        return code;
    }
    return -1;
}

long long manager_task_count(const char* task_type, const char* status, int timeout_seconds)
{
    if (task_type == nullptr || status == nullptr)
    {
        return -1;
    }
    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "task_type", task_type);
    cJSON_AddStringToObject(body, "status", status);
    JsonPtr answer(manager_task_request("/v1/manager-tasks/count", body, timeout_seconds, nullptr));
    const cJSON* count = answer ? cJSON_GetObjectItemCaseSensitive(answer.get(), "count") : nullptr;
    return cJSON_IsNumber(count) ? static_cast<long long>(count->valuedouble) : -1;
}

int manager_task_agent_status(const char* agent_id, const char* task_type, int timeout_seconds)
{
    if (agent_id == nullptr || task_type == nullptr)
    {
        return -1;
    }
    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "agent_id", agent_id);
    cJSON_AddStringToObject(body, "task_type", task_type);
    int64_t status = 0;
    JsonPtr answer(manager_task_request("/v1/manager-tasks/by-agent", body, timeout_seconds, &status));
    if (!answer || status != 200)
    {
        return -1;
    }
    const cJSON* task = cJSON_GetObjectItemCaseSensitive(answer.get(), "task");
    if (task == nullptr)
    {
        return 0;
    }
    const cJSON* state = cJSON_GetObjectItemCaseSensitive(task, "status");
    if (!cJSON_IsString(state))
    {
        return -1;
    }
    return strcmp(state->valuestring, "pending") == 0 || strcmp(state->valuestring, "claimed") == 0 ? 1 : 2;
}
