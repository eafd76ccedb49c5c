// Agent removals relayed through the cluster, and the answer read back.
#include <daemon_clients/agent_requests.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <socket_vocabulary/auth_vocabulary.h>
#include <shared/debug_op.h>

namespace members = auth_vocabulary::members;

namespace
{
// Returns 0 when the answer reports no error, -1 when the daemon refused and -2 when the answer
// can't be used.
int w_parse_agent_remove_response(const char* buffer, char* err_response)
{
    cJSON* response = cJSON_Parse(buffer);
    if (response == nullptr)
    {
        return -2;
    }
    int result = 0;
    const cJSON* error = cJSON_GetObjectItemCaseSensitive(response, "error");
    if (error == nullptr)
    {
        if (err_response)
        {
            snprintf(err_response, OS_SIZE_2048, "ERROR: Invalid message format");
        }
        result = -2;
    }
    else if (cJSON_IsNumber(error) && error->valueint > 0)
    {
        const cJSON* message = cJSON_GetObjectItemCaseSensitive(response, "message");
        const char* shown = cJSON_IsString(message) ? message->valuestring : "(undefined)";
        // The text shown points into the parsed answer, so logging and copying come before the
        // delete.
        merror("%d: %s", error->valueint, shown);
        if (err_response)
        {
            snprintf(err_response, OS_SIZE_2048, "ERROR: %s", shown);
        }
        result = -1;
    }
    cJSON_Delete(response);
    return result;
}
} // namespace

// On 0 the removal was accepted. Other values come from the relay or from
// w_parse_agent_remove_response, and both use -1 and -2. err_response may be NULL; otherwise it
// must hold OS_SIZE_2048 bytes.
int w_request_agent_remove_clustered(char* err_response, const char* agent_id, int purge)
{
    cJSON* request = cJSON_CreateObject();
    cJSON* arguments = cJSON_AddObjectToObject(request, auth_vocabulary::kArgumentsMember);
    cJSON_AddStringToObject(arguments, members::kId, agent_id ? agent_id : "");
    // A negative purge leaves the choice out of the request; 0 and above are sent as given.
    if (purge >= 0)
    {
        cJSON_AddNumberToObject(arguments, members::kPurge, purge);
    }
    cJSON_AddStringToObject(request, auth_vocabulary::kFunctionMember, auth_vocabulary::kRemove.name);
    // The wrapper takes over the request, so deleting the wrapper frees both, and the request must
    // not be touched after that.
    cJSON* wrapper = w_cluster_sendsync_payload("enrolld", request);
    char* payload = cJSON_PrintUnformatted(wrapper);
    cJSON_Delete(wrapper);
    // Zero-filled and one byte longer than OS_MAXSTR, the most w_send_clustered_message reads into
    // it.
    char* response = static_cast<char*>(calloc(OS_MAXSTR + 1, 1));
    if (payload == nullptr || response == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    int result = w_send_clustered_message("sendsync", payload, response);
    // No answer was stored in this case, so the parser is skipped and the relay's code is returned
    // as it is.
    if (result != 0)
    {
        if (err_response)
        {
            snprintf(err_response, OS_SIZE_2048, "ERROR: Cannot communicate with master");
        }
    }
    else
    {
        result = w_parse_agent_remove_response(response, err_response);
    }
    free(payload);
    free(response);
    return result;
}
