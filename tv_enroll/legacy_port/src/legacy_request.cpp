// One legacy request line to its reply: enrolled on this master (or answered again when it
// repeats one answered before) or on the master through the worker, and the reply's fate
// telling the key writer to keep or withdraw the add.
#include "connection_pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>
#include <openssl/err.h>

#include <daemon_clients/agent_requests.h>
#include <shared/debug_op.h>
#include <tv_enroll/admission/auth_admission.h>
#include <tv_enroll/admission/auth_request.h>
#include <tv_enroll/answers/enrollment_retry.h>
#include <tv_enroll/basics/checked.h>
#include <tv_enroll/basics/limits.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/legacy_port/enrollment_password.h>
#include <tv_enroll/legacy_port/legacy_port_state.h>
#include <tv_enroll/writer/key_writer.h>

namespace legacy_port
{
// A request repeating one answered for an agent that never connected (its
// answer may have been lost) gets that agent again; while the database cannot
// say whether it connected, an error to try again rather than a refusal of
// its name. False when the request is no such repeat.
bool answerAgain(enrolld_client_t* client, const char* requester, char* response, char** key)
{
    cJSON* again =
        enrolld_enrollment_answer_again(client->name, requester, nullptr, client->address_text, client->groups);
    const cJSON* error = cJSON_GetObjectItem(again, "error");
    if (cJSON_IsNumber(error) && error->valueint != 0)
    {
        snprintf(response, ENROLLD_RESPONSE_SIZE, "ERROR: Internal manager error adding agent: %s", client->name);
        cJSON_Delete(again);
        return true;
    }
    const cJSON* data = cJSON_GetObjectItem(again, "data");
    const cJSON* id = cJSON_GetObjectItem(data, "id");
    const cJSON* given = cJSON_GetObjectItem(data, "key");
    const bool answered = cJSON_IsString(id) && cJSON_IsString(given);
    if (answered)
    {
        client->id = ENROLLD_CHECKED(strdup(id->valuestring));
        *key = ENROLLD_CHECKED(strdup(given->valuestring));
        client->key_accepted = 1;
    }
    for (const char* member : {"key", "reenroll_secret"})
    {
        if (const cJSON* item = cJSON_GetObjectItem(data, member); cJSON_IsString(item))
        {
            OPENSSL_cleanse(item->valuestring, strlen(item->valuestring));
        }
    }
    cJSON_Delete(again);
    return answered;
}

// An answer that could not be kept for its requester's retry is not given: asked again after a
// restart, it would meet its own agent holding the name. The agent goes as if its reply failed.
void withdrawUnkept(enrolld_client_t* client, char* response)
{
    enrolld_keys_lock_take();
    enrolld_writer_withdraw(client->id);
    enrolld_holders_restore(&g_replaced[client->slot]);
    enrolld_keys_lock_release();
    client->key_accepted = 0;
    client->ticket = 0;
    snprintf(response, ENROLLD_RESPONSE_SIZE, "ERROR: Internal manager error adding agent: %s", client->name);
}

void enrollOnMaster(enrolld_client_t* client, const char* requester, char* response, char** key)
{
    if (answerAgain(client, requester, response, key))
    {
        return;
    }
    holder_check_t context {};
    char scratch[IPSIZE + 1];
    context.requester = w_auth_requester_address(requester, scratch, sizeof(scratch));
    for (;;)
    {
        enrolld_keys_lock_take();
        const int rc = w_auth_validate_data(response, client->address_text, client->name, client->groups,
                                            nullptr, &context);
        if (rc == 0)
        {
            client->key_accepted = w_auth_add_agent(response, client->address_text, client->name, &context,
                                                    &g_replaced[client->slot], &client->id, key) == 0;
            // Queued at once: the reply goes out once client.keys holds the agent.
            const int index = client->key_accepted ? TV_FindKeyById(&enrolld_keys, client->id) : -1;
            if (index >= 0)
            {
                add_insert(enrolld_keys.entries[index], client->groups, nullptr, 0);
                const uint64_t ticket = enrolld_writer_wake();
                client->ticket = enrolld_writer_ticket_state(ticket) == 0 ? ticket : 0;
            }
            enrolld_keys_lock_release();
            if (client->key_accepted && !enrolld_enrollment_answered(client->id, client->name, requester, nullptr,
                                                                     client->address_text, client->groups, *key,
                                                                     nullptr))
            {
                withdrawUnkept(client, response);
            }
            return;
        }
        enrolld_keys_lock_release();
        if (rc != -2)
        {
            return;
        }
        holder_check_fetch(&context);
    }
}

void process_message(enrolld_client_t* client)
{
    client->key_accepted = 0;
    char response[ENROLLD_RESPONSE_SIZE] = "";
    char* keyHash = nullptr;
    char* key = nullptr;
    mdebug2("Enrollment request received from %s", client->address_text);
    char requester[IPSIZE + 1];
    snprintf(requester, sizeof(requester), "%s", client->address_text);
    char* password = nullptr;
    bool parsed = false;
    if (enroll_legacy_port_state().config->use_password)
    {
        password = enrolld_password_for_request(client->address_text);
        if (!password)
        {
            snprintf(response, sizeof(response), "ERROR: Enrollment password not available");
        }
    }
    if (!enroll_legacy_port_state().config->use_password || password)
    {
        parsed = w_auth_parse_data(client->request, response, password, client->address_text, &client->name,
                                   &client->groups, &keyHash) == 0;
    }
    if (password)
    {
        OPENSSL_cleanse(password, strlen(password));
        free(password);
    }
    if (parsed && enroll_legacy_port_state().config->worker_node)
    {
        mdebug1("Dispatching request to master node");
        char* secret = nullptr;
        int code = 0;
        if (w_request_agent_add_clustered(response, client->name, client->address_text, client->groups, keyHash,
                                          &client->id, &key, &secret, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          requester, &code) == 0)
        {
            client->key_accepted = 1;
        }
        else if (code >= 1)
        {
            w_auth_client_rejection_logf(false, "Error %d: %s.", code,
                                         strncmp(response, "ERROR: ", 7) == 0 ? response + 7 : response);
        }
        free(secret);
    }
    else if (parsed)
    {
        enrollOnMaster(client, requester, response, &key);
    }
    if (client->key_accepted)
    {
        snprintf(client->reply, REMOTE_REQUEST_SIZE + 1, "TOVEK K:'%s %s %s %s'", client->id, client->name,
                 client->address_text, key);
        if (enroll_legacy_port_state().config->worker_node)
        {
            mdebug1("Agent key generated for '%s' (requested by %s)", client->name, requester);
        }
        else
        {
            minfo("Agent key generated for agent '%s' (requested by %s)", client->name, requester);
        }
    }
    else
    {
        snprintf(client->reply, REMOTE_REQUEST_SIZE + 1, "%s. %s", response, "Unable to add agent");
    }
    client->reply_length = static_cast<int>(strlen(client->reply));
    client->replied_at = monotonicSeconds();
    free(keyHash);
    if (key)
    {
        OPENSSL_cleanse(key, strlen(key));
        free(key);
    }
}

void enqueue_pending_key(int status, int slot)
{
    enrolld_client_t* client = g_pool[slot];
    if (client->key_accepted && !enroll_legacy_port_state().config->worker_node && status != 0)
    {
        merror("SSL write error (%d)", status);
        merror("Agent key not saved for %s", client->name);
        ERR_print_errors_fp(stderr);
        enrolld_keys_lock_take();
        enrolld_writer_withdraw(client->id);
        // Unanswered, the replacement did not happen: the agents it was to replace stay.
        enrolld_holders_restore(&g_replaced[slot]);
        enrolld_keys_lock_release();
    }
    else if (client->key_accepted && !enroll_legacy_port_state().config->worker_node)
    {
        // The newcomer has its key: the agents it replaces go for good.
        enrolld_keys_lock_take();
        if (enrolld_holders_remove(&g_replaced[slot]))
        {
            enrolld_writer_wake();
        }
        enrolld_holders_forget(&g_replaced[slot]);
        enrolld_keys_lock_release();
    }
    else if (client->key_accepted && status != 0)
    {
        merror("SSL write error (%d)", status);
        ERR_print_errors_fp(stderr);
        if (w_request_agent_remove_clustered(nullptr, client->id, 1) != 0)
        {
            merror("Agent key unable to be shared with %s and unable to delete from master node", client->name);
        }
        else
        {
            merror("Agent key not saved for %s", client->name);
        }
    }
    delete_client(slot);
}
} // namespace legacy_port
