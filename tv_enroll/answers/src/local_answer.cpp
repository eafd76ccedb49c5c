// auth.sock's answer objects, with the error codes and texts its clients read.
#include <tv_enroll/answers/local_answer.h>

#include <cjson/cJSON.h>

#include <shared/debug_op.h>

#include <tv_enroll/basics/checked.h>

namespace
{
// Builds the cJSON answers in two shapes: a nonzero "error" with a "message", or "error" 0 with
// the result under "data". A code finds its text by position in this table, the first entry being
// 9001, so a new text goes at the end and the upper bound in local_error_message rises with it. A
// refusal is logged first and then answered with the same code and text. Each answer is a new
// object that the caller must delete.
const char* const kMessages[] = {
    "Internal error",
    "Parsing JSON input",
    "No such function",
    "No such argument",
    "No such name",
    "No such IP",
    "Duplicate IP",
    "Duplicate name",
    "Issue generating key",
    "No such agent ID",
    "Agent ID not found",
    "Duplicate ID",
    "Maximum number of agents reached",
    "Invalid Group(s) Name(s)",
    "Cannot execute this request on a worker node",
    "Cannot communicate with master node",
    "Invalid agent name",
    "Agent ID has a pending deletion",
    "Invalid agent key",
    "Invalid agent ID",
    "Too many agent deletions are pending",
    "Enrollment token not found or revoked",
    "Enrollment token expired",
    "Enrollment token uses exhausted",
    "Enrollment token refused",
    "Unknown agent or no re-enrollment credential",
    "Invalid re-enrollment credential",
    "Re-enrollment credential outside the accepted time window",
    "Enrollment token store write failed",
    "Re-enrollment already in progress",
    "Identity transition could not be recorded",
};
} // namespace

const char* local_error_message(int code)
{
    // Code 9008 reads index 7, "Duplicate name". A code outside 9001 to 9031 gets the text of
    // 9001, though the answer built from it still carries the code it was given.
    return code >= 9001 && code <= 9031 ? kMessages[code - 9001] : kMessages[0];
}

cJSON* local_answer_error(int code)
{
    return local_answer_error_text(code, local_error_message(code));
}

cJSON* local_answer_error_text(int code, const char* message)
{
    cJSON* answer = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddNumberToObject(answer, "error", code);
    cJSON_AddStringToObject(answer, "message", message);
    return answer;
}

cJSON* local_answer_data(cJSON* data)
{
    cJSON* answer = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddNumberToObject(answer, "error", 0);
    // The answer takes over data here, so deleting the answer frees both and the caller must not
    // delete data itself.
    cJSON_AddItemToObject(answer, "data", data);
    return answer;
}

void local_log_refusal(int code, const char* message)
{
    // These two codes, an internal error and a failed token store write, are failures on the
    // daemon's side and are logged as errors; other codes are logged as information.
    if (code == 9001 || code == 9029)
    {
        merror("Local request failed with error %d: %s.", code, message);
    }
    else
    {
        minfo("Local request refused with error %d: %s.", code, message);
    }
}

cJSON* local_answer_refusal(int code)
{
    local_log_refusal(code, local_error_message(code));
    return local_answer_error(code);
}

cJSON* local_add_answer(const char* id, const char* name, const char* ip, const char* key, const char* secret)
{
    cJSON* data = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddStringToObject(data, "id", id);
    cJSON_AddStringToObject(data, "name", name);
    cJSON_AddStringToObject(data, "ip", ip);
    cJSON_AddStringToObject(data, "key", key);
    // A null or empty secret leaves the member out altogether, so a reader has to test for its
    // presence.
    if (secret && *secret)
    {
        cJSON_AddStringToObject(data, "reenroll_secret", secret);
    }
    return local_answer_data(data);
}
