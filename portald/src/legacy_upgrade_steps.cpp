// The upgrade module's steps as legacy agents take them: one relayed request each,
// answered with an error code and a message, for the package and CA pushes.
#include <portald/legacy_upgrade.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include <portald/relay/relay.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/string_op.h>

#include "legacy_upgrade_internal.h"

using namespace legacy_upgrade;

std::string legacy_upgrade::escaped(const char* text, const char* absent)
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

cJSON* legacy_upgrade::fileParameters(const char* file)
{
    cJSON* parameters = cJSON_CreateObject();
    cJSON_AddStringToObject(parameters, "file", file);
    return parameters;
}

cJSON* legacy_upgrade::openParameters(const char* file)
{
    cJSON* parameters = cJSON_CreateObject();
    cJSON_AddStringToObject(parameters, "mode", "wb");
    cJSON_AddStringToObject(parameters, "file", file);
    return parameters;
}

int legacy_upgrade::writeChunk(const char* agent_id, const char* file, const char* bytes, size_t length,
                               bool* no_response, bool last_attempt)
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

bool legacy_upgrade::fileStep(const char* agent_id, const char* command, const char* file, char** message,
                              bool* no_response, bool last_attempt)
{
    return legacy_task_send_upgrade_command(agent_id, command, fileParameters(file), message, nullptr, no_response,
                                            last_attempt);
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
