// Agent removals sent to the enrollment daemon on an open socket, with the answer's status
// or the process ended on a transport or format error.
#include <daemon_clients/agent_requests.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <socket_vocabulary/auth_vocabulary.h>
#include <shared/debug_op.h>
#include <tv_net/tv_net.h>

namespace members = auth_vocabulary::members;

namespace
{
// Longest answer in bytes. The buffers below are one byte larger and zero-filled, so an answer of
// the full 65536 bytes is still a terminated string for cJSON_Parse and printf.
constexpr uint32_t kAnswerMax = 65536;

// Lets a unique_ptr free the whole tree on each return path. Members read from the tree, such as
// the status and the message, are valid only while that pointer lives.
struct JsonDeleter
{
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// {"arguments":{"id":...},"function":"remove"}; the caller frees the text.
char* removalRequest(const char* id)
{
    JsonPtr request(cJSON_CreateObject());
    // The arguments belong to the request and are freed with it. The printed text is a separate
    // allocation and outlives both.
    cJSON* arguments = cJSON_AddObjectToObject(request.get(), auth_vocabulary::kArgumentsMember);
    cJSON_AddStringToObject(arguments, members::kId, id);
    cJSON_AddStringToObject(request.get(), auth_vocabulary::kFunctionMember, auth_vocabulary::kRemove.name);
    char* text = cJSON_PrintUnformatted(request.get());
    if (text == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return text;
}

// Passes on the result of TV_SendSecureTCP, where a value below 0 is a failure. The request text
// is freed either way.
int sendRemoval(int sock, const char* id)
{
    char* request = removalRequest(id);
    const int sent = TV_SendSecureTCP(sock, static_cast<uint32_t>(strlen(request)), request);
    free(request);
    return sent;
}
} // namespace

// The variant that never ends the process over the exchange itself. 0 means a status arrived, not
// that the agent was removed: a refusal also returns 0, with the daemon's code in *status. -1
// means no usable answer, and *status is then left alone. The socket stays open.
int auth_remove_agent_code(int sock, const char* id, int* status)
{
    if (id == nullptr)
    {
        return -1;
    }
    if (sendRemoval(sock, id) < 0)
    {
        mdebug1("Cannot send the removal of agent '%s' to enrolld: %s", id, strerror(errno));
        return -1;
    }
    std::vector<char> answer(kAnswerMax + 1, '\0');
    const int received = TV_RecvSecureTCP(sock, answer.data(), kAnswerMax);
    // A failed receive and an empty answer are treated alike here, whereas auth_remove_agent
    // reports them with separate messages.
    if (received <= 0)
    {
        mdebug1("No answer from enrolld to the removal of agent '%s'.", id);
        return -1;
    }
    JsonPtr json(cJSON_Parse(answer.data()));
    if (!json)
    {
        mdebug1("Cannot parse enrolld's answer to the removal of agent '%s'.", id);
        return -1;
    }
    const cJSON* error = cJSON_GetObjectItemCaseSensitive(json.get(), "error");
    if (!cJSON_IsNumber(error))
    {
        mdebug1("enrolld's answer to the removal of agent '%s' carries no status.", id);
        return -1;
    }
    if (status != nullptr)
    {
        *status = error->valueint;
    }
    return 0;
}

// The variant for callers that can't go on without an answer: transport and format errors end the
// process. It returns 0 for a removal and -1 for a refusal, which is printed or logged first.
int auth_remove_agent(int sock, const char* id, int print_answer)
{
    // A NULL id is sent as an empty one and left to the daemon to judge, while
    // auth_remove_agent_code turns it down before sending.
    if (sendRemoval(sock, id != nullptr ? id : "") < 0)
    {
        merror_exit("TV_SendSecureTCP(): %s", strerror(errno));
    }
    std::vector<char> answer(kAnswerMax + 1, '\0');
    const int received = TV_RecvSecureTCP(sock, answer.data(), kAnswerMax);
    if (received < 0)
    {
        merror_exit("TV_RecvSecureTCP(): %s", strerror(errno));
    }
    if (received == 0)
    {
        merror_exit("Empty message from local server.");
    }
    JsonPtr json(cJSON_Parse(answer.data()));
    if (!json)
    {
        merror_exit("Parsing JSON response.");
    }
    const cJSON* error = cJSON_GetObjectItemCaseSensitive(json.get(), "error");
    if (!cJSON_IsNumber(error))
    {
        merror_exit("No such status from response.");
    }
    if (error->valueint <= 0)
    {
        return 0;
    }
    if (print_answer)
    {
        // Prints the answer exactly as received, without a line break. The flush gets it out even
        // if stdout is buffered and the process ends abruptly later.
        printf("%s", answer.data());
        fflush(stdout);
    }
    else
    {
        const cJSON* message = cJSON_GetObjectItemCaseSensitive(json.get(), "message");
        merror("%d: %s", error->valueint, cJSON_IsString(message) ? message->valuestring : "(undefined)");
    }
    return -1;
}
