// Agent add requests to the enrollment daemon, local on auth.sock or relayed through the
// cluster: the payload, the force options and the answer read back.
#include <daemon_clients/agent_requests.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <openssl/crypto.h>

#include <socket_vocabulary/auth_vocabulary.h>
#include <log_throttle/logThrottle.hpp>
#include <shared/debug_op.h>
#include <tv_net/tv_net.h>

#include "request_clock.h"

namespace members = auth_vocabulary::members;

namespace
{
// The sizes include the terminator, so an id holds 257 characters, a key 128 and a secret 64.
// w_parse_agent_add_response hands them to snprintf for buffers it only knows as pointers, so a
// caller's buffers must be at least this large.
constexpr size_t kIdSize = 258;
constexpr size_t kKeySize = 129;
constexpr size_t kSecretSize = 65;

// At most one report a minute; a clock set back reports again.
portald::common::ProcessLogThrottle g_field_report {60'000'000'000, nullptr, portald::common::ThrottleClock::Wall};

// One throttle serves all fields: a report about "data.id" also silences one about "error" for the
// rest of the interval. The time comes from the replaceable request clock, so a test clock drives
// the throttle too.
void w_report_agent_add_response_field(const char* field)
{
    if (!g_field_report.record(portald::common::nsOfSeconds(w_request_now())).report)
    {
        return;
    }
    merror("Invalid agent addition response: field '%s' has an unexpected type.", field);
}

// The buffer must hold OS_SIZE_2048 bytes, and NULL means the caller wants no text. Text from a
// daemon goes in as an argument, never as the format, so a '%' in it stays harmless.
void respond(char* err_response, const char* format, const char* text)
{
    if (err_response != nullptr)
    {
        snprintf(err_response, OS_SIZE_2048, format, text);
    }
}

// Never returns NULL, because a failed copy ends the process. The caller releases the copy with
// free().
char* dup_or_exit(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return copy;
}

// A member that is present but not a string is reported and counts as missing.
const char* string_member(const cJSON* object, const char* name, const char* report_as)
{
    // The text returned belongs to the object and dies with it. report_as is the name shown in the
    // log, for example "data.id" for the member "id" inside "data".
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (item != nullptr && !cJSON_IsString(item))
    {
        w_report_agent_add_response_field(report_as);
        return nullptr;
    }
    return item ? item->valuestring : nullptr;
}

// The common end of each format error: the specific reason is only logged, on the way out of the
// process, while a caller that stays alive gets a general text and -2.
int malformed(const char* reason, char* err_response, int exit_on_error)
{
    if (exit_on_error)
    {
        merror_exit("%s", reason);
    }
    respond(err_response, "%s", "ERROR: Invalid message format");
    return -2;
}

// NULL leaves the member out, but an empty string is sent, so the receiver can tell the two apart.
void add_if(cJSON* object, const char* name, const char* value)
{
    if (value != nullptr)
    {
        cJSON_AddStringToObject(object, name, value);
    }
}
} // namespace

// The caller owns the tree returned. NULL options give NULL, which w_create_agent_add_payload
// turns into a request without force options.
cJSON* w_force_options_to_json(const enrolld_force_options_t* force_options)
{
    if (force_options == nullptr)
    {
        return nullptr;
    }
    cJSON* force = cJSON_CreateObject();
    cJSON* disconnected = cJSON_AddObjectToObject(force, members::kDisconnectedTime);
    cJSON_AddBoolToObject(disconnected, members::kEnabled, force_options->disconnected_time_enabled);
    cJSON_AddNumberToObject(disconnected, members::kValue, static_cast<double>(force_options->disconnected_time));
    cJSON_AddBoolToObject(force, members::kEnabled, force_options->enabled);
    cJSON_AddBoolToObject(force, members::kKeyMismatch, force_options->key_mismatch);
    cJSON_AddNumberToObject(force, members::kAfterRegistrationTime, static_cast<double>(force_options->after_registration_time));
    return force;
}

// Builds the request shared by the local and the clustered path. Name and IP are present even when
// NULL, as empty strings; the other values are left out when NULL. The caller owns the result, and
// "arguments" is a part of it that must not be deleted separately.
cJSON* w_create_agent_add_payload(const char* name, const char* ip, const char* groups, const char* key_hash,
                                  const char* key, const char* agent_id,
                                  const enrolld_force_options_t* force_options, const char* token_id,
                                  const char* kid, const char* bearer, const char* source)
{
    cJSON* request = cJSON_CreateObject();
    cJSON* arguments = cJSON_AddObjectToObject(request, auth_vocabulary::kArgumentsMember);
    cJSON_AddStringToObject(arguments, members::kName, name ? name : "");
    cJSON_AddStringToObject(arguments, members::kIp, ip ? ip : "");
    add_if(arguments, members::kGroups, groups);
    add_if(arguments, members::kKeyHash, key_hash);
    add_if(arguments, members::kKey, key);
    add_if(arguments, members::kId, agent_id);
    add_if(arguments, members::kTokenId, token_id);
    // The two values count only as a pair: with just one of them the whole object is left out.
    if (kid != nullptr && bearer != nullptr)
    {
        cJSON* reenroll = cJSON_AddObjectToObject(arguments, members::kReenroll);
        cJSON_AddStringToObject(reenroll, members::kKid, kid);
        cJSON_AddStringToObject(reenroll, members::kBearer, bearer);
    }
    add_if(arguments, members::kSource, source);
    // The request takes over the force tree here, so there is no separate delete for it.
    if (cJSON* force = w_force_options_to_json(force_options))
    {
        cJSON_AddItemToObject(arguments, members::kForce, force);
    }
    cJSON_AddStringToObject(request, auth_vocabulary::kFunctionMember, auth_vocabulary::kAdd.name);
    return request;
}

// Returns 0 for an accepted request, -1 when the daemon answered with an error above 0, and -2 for
// an answer that can't be used. With exit_on_error the -2 cases end the process instead. id, key
// and reenroll_secret may each be NULL when the caller doesn't want them.
int w_parse_agent_add_response(const char* buffer, char* err_response, char* id, char* key, char* reenroll_secret,
                               int json_format, int exit_on_error, int* error_code)
{
    const char* end = nullptr;
    // The false lets text follow the JSON value without failing the parse. A NULL buffer takes the
    // same way out as broken JSON.
    cJSON* response = buffer ? cJSON_ParseWithOpts(buffer, &end, false) : nullptr;
    if (response == nullptr)
    {
        return malformed("Parsing JSON response.", err_response, exit_on_error);
    }
    int result = 0;
    const cJSON* error = cJSON_GetObjectItemCaseSensitive(response, "error");
    if (!cJSON_IsNumber(error))
    {
        // A missing status is not reported as a type error, only one that is there with the wrong
        // type. Both end as a malformed answer.
        if (error != nullptr)
        {
            w_report_agent_add_response_field("error");
        }
        result = malformed("No such status from response.", err_response, exit_on_error);
    }
    else if (error->valueint > 0)
    {
        const char* message = string_member(response, "message", "message");
        const char* shown = message ? message : "(undefined)";
        // A refusal goes to one place: the raw answer to stdout in JSON mode, a warning when the
        // caller can't take the code, or else just the code through error_code. JSON mode also
        // fills error_code when it is given.
        if (json_format)
        {
            printf("%s", buffer);
            if (error_code)
            {
                *error_code = error->valueint;
            }
        }
        else if (error_code == nullptr)
        {
            mwarn("%d: %s", error->valueint, shown);
        }
        else
        {
            *error_code = error->valueint;
        }
        // The message still points into the parsed answer, so it has to be copied out before
        // cJSON_Delete below.
        respond(err_response, "ERROR: %s", shown);
        result = -1;
    }
    else
    {
        const cJSON* data = cJSON_GetObjectItemCaseSensitive(response, "data");
        if (!cJSON_IsObject(data))
        {
            if (data != nullptr)
            {
                w_report_agent_add_response_field("data");
            }
            result = malformed("No data received.", err_response, exit_on_error);
        }
        else
        {
            // Only what the caller asks for is required. The local path passes no key buffer, so
            // an answer without a key is still a success there.
            const char* new_id = id ? string_member(data, "id", "data.id") : nullptr;
            const char* new_key = key ? string_member(data, "key", "data.key") : nullptr;
            // Both values are checked before either is written: an answer with an id but no key
            // returns -2 and leaves the caller's id buffer as it was.
            if (id != nullptr && new_id == nullptr)
            {
                result = malformed("No id received.", err_response, exit_on_error);
            }
            else if (key != nullptr && new_key == nullptr)
            {
                result = malformed("No key received.", err_response, exit_on_error);
            }
            else
            {
                if (id)
                {
                    snprintf(id, kIdSize, "%s", new_id);
                }
                if (key)
                {
                    snprintf(key, kKeySize, "%s", new_key);
                }
                if (reenroll_secret)
                {
                    // Unlike id and key the secret is optional. When it is missing or not a string
                    // the caller gets an empty string, the result stays 0 and nothing is reported.
                    const cJSON* secret = cJSON_GetObjectItemCaseSensitive(data, "reenroll_secret");
                    snprintf(reenroll_secret, kSecretSize, "%s", cJSON_IsString(secret) ? secret->valuestring : "");
                }
            }
        }
    }
    cJSON_Delete(response);
    return result;
}

// Returns what w_parse_agent_add_response returns, or the code of w_send_clustered_message when no
// answer came. The outputs are set only on 0, as new strings the caller frees.
int w_request_agent_add_clustered(char* err_response, const char* name, const char* ip, const char* groups,
                                  const char* key_hash, char** id, char** key, char** reenroll_secret,
                                  const enrolld_force_options_t* force_options, const char* agent_id,
                                  const char* token_id, const char* kid, const char* bearer, const char* source,
                                  int* error_code)
{
    // key works in both directions: the string it points to, if any, is sent, and on success the
    // pointer is replaced by a new copy. The old string is not freed here, so a caller that
    // allocated it must keep its own pointer.
    cJSON* request = w_create_agent_add_payload(name, ip, groups, key_hash, key ? *key : nullptr, agent_id,
                                                force_options, token_id, kid, bearer, source);
    // A caller that gives no place for the secret is marked as legacy in the request. The
    // arguments are looked up again because the builder returns only the root.
    if (reenroll_secret == nullptr)
    {
        cJSON_AddTrueToObject(cJSON_GetObjectItemCaseSensitive(request, auth_vocabulary::kArgumentsMember), members::kLegacy);
    }
    // The wrapper takes over the request, so the one delete after printing frees both trees.
    cJSON* wrapper = w_cluster_sendsync_payload("enrolld", request);
    char* payload = cJSON_PrintUnformatted(wrapper);
    cJSON_Delete(wrapper);

    // One byte more than the longest receive, zero-filled, which leaves room for a terminator.
    char* response = static_cast<char*>(calloc(OS_MAXSTR + 1, 1));
    char new_id[kIdSize] = "";
    char new_key[kKeySize] = "";
    char secret[kSecretSize] = "";
    if (payload == nullptr || response == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    int result = w_send_clustered_message("sendsync", payload, response);
    // The payload can carry the agent's key and the bearer. OPENSSL_cleanse is used because a
    // plain memset before free may be optimized away, and strlen has to run while the text is
    // still intact.
    OPENSSL_cleanse(payload, strlen(payload));
    free(payload);
    if (result != 0)
    {
        respond(err_response, "%s", "ERROR: Cannot communicate with master");
    }
    else
    {
        // The id and key buffers are passed even if the caller wants neither, so here an answer
        // lacking one of them is malformed. The two zeros keep this path from printing the answer
        // or ending the process over it.
        result = w_parse_agent_add_response(response, err_response, new_id, new_key,
                                            reenroll_secret ? secret : nullptr, 0, 0, error_code);
        if (result == 0)
        {
            if (id)
            {
                *id = dup_or_exit(new_id);
            }
            if (key)
            {
                *key = dup_or_exit(new_key);
            }
            if (reenroll_secret)
            {
                *reenroll_secret = dup_or_exit(secret);
            }
        }
    }
    // The reply carried the key and the re-enrollment secret.
    OPENSSL_cleanse(response, OS_MAXSTR + 1);
    // The stack copies need wiping too, but only after the strings for the caller have been made
    // from them.
    OPENSSL_cleanse(new_key, sizeof(new_key));
    OPENSSL_cleanse(secret, sizeof(secret));
    free(response);
    return result;
}

// Returns -2 when sending fails, -1 when no answer arrives, and otherwise the parser's result. The
// parser uses -1 and -2 as well, so the code alone doesn't tell a refusal from a lost answer. The
// socket stays open and belongs to the caller.
int w_request_agent_add_local(int sock, char* id, const char* name, const char* ip, const char* groups,
                              const char* key, const enrolld_force_options_t* force_options, int json_format,
                              const char* agent_id, int exit_on_error)
{
    // The local path sends no key hash, token id, re-enrollment pair or source, so those members
    // are absent from the request.
    cJSON* request = w_create_agent_add_payload(name, ip, groups, nullptr, key, agent_id, force_options, nullptr,
                                                nullptr, nullptr, nullptr);
    char* payload = cJSON_PrintUnformatted(request);
    cJSON_Delete(request);
    char* response = static_cast<char*>(calloc(OS_MAXSTR + 1, 1));
    if (payload == nullptr || response == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    int result = 0;
    if (TV_SendSecureTCP(sock, static_cast<uint32_t>(strlen(payload)), payload) < 0)
    {
        if (exit_on_error)
        {
            merror_exit("TV_SendSecureTCP(): %s", strerror(errno));
        }
        result = -2;
    }
    else
    {
        const int length = TV_RecvSecureTCP(sock, response, OS_MAXSTR);
        if (length < 0 || length == 0)
        {
            if (exit_on_error)
            {
                if (length < 0)
                {
                    merror_exit("TV_RecvSecureTCP(): %s", strerror(errno));
                }
                merror_exit("Empty message from local server.");
            }
            result = -1;
        }
        else
        {
            // The receive is limited to OS_MAXSTR bytes, so even the longest answer leaves the
            // last byte of the buffer for this terminator.
            response[length] = '\0';
            // Without an error text or error_code to fill, a refusal shows up as a logged warning,
            // or as the raw answer on stdout with json_format.
            result = w_parse_agent_add_response(response, nullptr, id, nullptr, nullptr, json_format, exit_on_error,
                                                nullptr);
        }
    }
    OPENSSL_cleanse(payload, strlen(payload));
    free(payload);
    // Wipes the whole buffer and not just the text, as the answer may hold a key that the parser
    // was not asked for.
    OPENSSL_cleanse(response, OS_MAXSTR + 1);
    free(response);
    return result;
}
