// One auth.sock request to its answer: the JSON functions clients call and the text commands.
#include <tv_enroll/local_socket/local_server.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <cjson/cJSON.h>
#include <json_nesting/escapedNul.hpp>
#include <socket_vocabulary/auth_vocabulary.h>
#include <openssl/crypto.h>

#include <shared/debug_op.h>
#include <tv_enroll/local_socket/authcom.h>
#include <tv_enroll/local_socket/local_socket_state.h>
#include <tv_enroll/basics/limits.h>
#include <tv_enroll/tokens/enrollment_token_store.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/local_socket/local_add.h>
#include <tv_enroll/answers/local_answer.h>
#include <tv_enroll/writer/purge_journal.h>
#include <tv_enroll/rotation/reenroll.h>
#include <tv_enroll/tokens/token_mint.h>
#include <tv_enroll/keys/unlisted_agents.h>

#include <tv_enroll/basics/checked.h>

namespace
{
namespace members = auth_vocabulary::members;

// After the code's message, as 9025 carries its reason.
constexpr const char* kEscapedNul = ": a string holds an escaped NUL (\\u0000), which no member may hold";


// The "id" of "get" and "remove", or null with the refusal in *answer.
const cJSON* agentIdArgument(const cJSON* arguments, cJSON** answer)
{
    const cJSON* id = cJSON_GetObjectItem(arguments, members::kId);
    *answer = enroll_local_socket_state().config->worker_node ? local_answer_refusal(9015) : !arguments ? local_answer_refusal(9004) : !cJSON_IsString(id) ? local_answer_refusal(9010)
                                                                                                    : nullptr;
    return *answer ? nullptr : id;
}

cJSON* localGet(const cJSON* arguments)
{
    cJSON* refused = nullptr;
    const cJSON* id = agentIdArgument(arguments, &refused);
    if (!id)
    {
        return refused;
    }
    mdebug2("local_get(%s)", id->valuestring);
    enrolld_keys_lock_take();
    const int index = TV_FindKeyById(&enrolld_keys, id->valuestring);
    if (index < 0)
    {
        enrolld_keys_lock_release();
        mdebug1("Error %d: %s.", 9011, local_error_message(9011));
        return local_answer_error(9011);
    }
    const agent_keyentry_t* entry = enrolld_keys.entries[index];
    cJSON* data = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddStringToObject(data, "id", entry->id);
    cJSON_AddStringToObject(data, "name", entry->name);
    char address[IPSIZE + 4] = "any";
    if (entry->address && TV_FormatIPWithPrefix(entry->address, address, sizeof(address)) != 0)
    {
        snprintf(address, sizeof(address), "%s", entry->address->ip);
    }
    cJSON_AddStringToObject(data, "ip", address);
    cJSON_AddStringToObject(data, "key", entry->raw_key);
    enrolld_keys_lock_release();
    return local_answer_data(data);
}

// Key table lock held: the deletion of an agent the database holds and a lost client.keys left
// out, queued as any other, so that it reaches the database and the job registry.
void removeUnlisted(const char* id, enrolld_unlisted_t* taken)
{
    enrolld_unlisted_take(id, taken);
    minfo("Agent '%s' (%s), kept while client.keys is being rebuilt, deleted (requested locally)", id,
          taken->name.c_str());
    agent_keyentry_t entry {};
    tv_ip_t ip {};
    ip.ip = taken->address.data();
    entry.id = taken->id.data();
    entry.name = taken->name.data();
    entry.address = &ip;
    add_remove(&entry);
}

cJSON* localRemove(const cJSON* arguments)
{
    cJSON* refused = nullptr;
    const cJSON* id = agentIdArgument(arguments, &refused);
    if (!id)
    {
        return refused;
    }
    const int purge = cJSON_IsTrue(cJSON_GetObjectItem(arguments, members::kPurge)) ? 1 : 0;
    mdebug2("local_remove(id='%s', purge=%d)", id->valuestring, purge);
    enrolld_keys_lock_take();
    const int index = TV_FindKeyById(&enrolld_keys, id->valuestring);
    const bool skipped = index < 0 && TV_KeysIdOrNameTaken(&enrolld_keys, id->valuestring, nullptr);
    const bool unlisted = index < 0 && !skipped && enrolld_unlisted_holds_id(id->valuestring);
    if (index < 0 && !skipped && !unlisted)
    {
        enrolld_keys_lock_release();
        mdebug1("Error %d: %s.", 9011, local_error_message(9011));
        return local_answer_error(9011);
    }
    if (purge_backlog_full())
    {
        enrolld_keys_lock_release();
        mwarn("Error %d: %s.", 9021, local_error_message(9021));
        return local_answer_error(9021);
    }
    enrolld_saved_entry_t previous;
    enrolld_keys_save(id->valuestring, &previous);
    enrolld_unlisted_t taken;
    if (index >= 0)
    {
        const agent_keyentry_t* entry = enrolld_keys.entries[index];
        minfo("Agent '%s' (%s) deleted (requested locally)", entry->id, entry->name);
        const std::string kept = entry->id;
        add_remove(entry);
        TV_DeleteKey(&enrolld_keys, kept.c_str(), purge);
    }
    else if (unlisted)
    {
        removeUnlisted(id->valuestring, &taken);
    }
    else
    {
        char name[KEYS_FIELD_SIZE + 1] = "";
        char address[KEYS_FIELD_SIZE + 1] = "";
        if (TV_DeleteSkippedKey(&enrolld_keys, id->valuestring, purge, name, sizeof(name), address,
                                sizeof(address)) != 0)
        {
            enrolld_keys_lock_release();
            return local_answer_error(9011);
        }
        minfo("Agent '%s' (%s) deleted (requested locally)", id->valuestring, name);
        agent_keyentry_t entry {};
        tv_ip_t ip {};
        ip.ip = address;
        entry.id = const_cast<char*>(id->valuestring);
        entry.name = name;
        entry.address = &ip;
        add_remove(&entry);
    }
    // Answered only once client.keys and the purge journal hold the deletion.
    const bool kept = enrolld_writer_wait(enrolld_writer_wake());
    if (!kept)
    {
        // Refused, so undone: the agent stays, and a later write must not drop it.
        if (unlisted)
        {
            enrolld_unlisted_put_back(taken);
        }
        else
        {
            enrolld_keys_restore(&previous);
        }
        enrolld_writer_wake();
        enrolld_keys_lock_release();
        merror("The deletion of agent '%s' could not be written to client.keys; the agent is kept.",
               id->valuestring);
        return local_answer_refusal(9001);
    }
    enrolld_keys_lock_release();
    return local_answer_data(cJSON_CreateString("Agent deleted successfully."));
}

cJSON* tokenList(const cJSON*)
{
    etoken_store_reload_if_changed();
    return local_answer_data(etoken_store_list());
}

cJSON* tokenRevoke(const cJSON* arguments)
{
    if (enroll_local_socket_state().config->worker_node)
    {
        return local_answer_refusal(9015);
    }
    const cJSON* id = cJSON_GetObjectItem(arguments, members::kId);
    if (!arguments || !cJSON_IsString(id))
    {
        return local_answer_refusal(9004);
    }
    etoken_store_reload_if_changed();
    if (!etoken_is_token_id(id->valuestring))
    {
        return local_answer_refusal(9022);
    }
    const int rc = etoken_store_revoke(id->valuestring);
    if (rc == -1)
    {
        return local_answer_refusal(9022);
    }
    if (rc == -2)
    {
        merror("Local request failed with error %d: %s.", 9029, local_error_message(9029));
        return local_answer_error(9029);
    }
    return local_answer_data(cJSON_CreateObject());
}

cJSON* tokenPurge(const cJSON* arguments)
{
    if (enroll_local_socket_state().config->worker_node)
    {
        return local_answer_refusal(9015);
    }
    const cJSON* scope = cJSON_GetObjectItem(arguments, members::kScope);
    int all = 0;
    if (scope)
    {
        if (!cJSON_IsString(scope) || (strcmp(scope->valuestring, "all") != 0 && strcmp(scope->valuestring, "dead")))
        {
            return local_answer_refusal(9002);
        }
        all = strcmp(scope->valuestring, "all") == 0;
    }
    etoken_store_reload_if_changed();
    cJSON* ids = nullptr;
    const int removed = etoken_store_purge(all, time(nullptr), &ids);
    if (removed < 0)
    {
        merror("Local request failed with error %d: %s.", 9001, local_error_message(9001));
        return local_answer_error(9001);
    }
    cJSON* data = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddNumberToObject(data, "removed", removed);
    cJSON_AddNumberToObject(data, "remaining", etoken_store_count());
    cJSON_AddItemToObject(data, "ids", ids ? ids : cJSON_CreateArray());
    return local_answer_data(data);
}

// The handler of each declared function.
struct Handler
{
    const auth_vocabulary::Function* function;
    cJSON* (*handle)(const cJSON* arguments);
};

constexpr Handler kHandlers[] = {
    {&auth_vocabulary::kAdd, local_add},
    {&auth_vocabulary::kRemove, localRemove},
    {&auth_vocabulary::kGet, localGet},
    {&auth_vocabulary::kTokenCreate, local_token_create},
    {&auth_vocabulary::kTokenList, tokenList},
    {&auth_vocabulary::kTokenRevoke, tokenRevoke},
    {&auth_vocabulary::kTokenPurge, tokenPurge},
    {&auth_vocabulary::kReenrollKey, local_reenroll_key},
};
static_assert(std::size(kHandlers) == auth_vocabulary::kFunctions.size(), "every declared function is served");

cJSON* dispatchJson(const char* request)
{
    cJSON* root = cJSON_Parse(request);
    if (!root)
    {
        return local_answer_refusal(9002);
    }
    const cJSON* function = cJSON_GetObjectItem(root, auth_vocabulary::kFunctionMember);
    const cJSON* arguments = cJSON_GetObjectItem(root, auth_vocabulary::kArgumentsMember);
    cJSON* answer = nullptr;
    // cJSON ends a string at an escaped NUL and would take the text for a shorter one: the
    // input cannot be read as sent, whichever member holds it.
    if (json_nesting::holdsEscapedNul(request))
    {
        static const std::string text = std::string(local_error_message(9002)) + kEscapedNul;
        local_log_refusal(9002, text.c_str());
        answer = local_answer_error_text(9002, text.c_str());
    }
    else if (!cJSON_IsString(function))
    {
        answer = local_answer_refusal(9003);
    }
    else
    {
        const Handler* found = nullptr;
        for (const Handler& handler : kHandlers)
        {
            if (strcmp(function->valuestring, handler.function->name) == 0)
            {
                found = &handler;
            }
        }
        answer = found ? found->handle(arguments) : local_answer_refusal(9003);
    }
    // Requests can carry keys and bearers.
    for (cJSON* item = arguments ? arguments->child : nullptr; item; item = item->next)
    {
        if (cJSON_IsString(item) && item->string && strcmp(item->string, members::kKey) == 0)
        {
            OPENSSL_cleanse(item->valuestring, strlen(item->valuestring));
        }
    }
    cJSON_Delete(root);
    return answer;
}
} // namespace

char* local_dispatch(const char* request)
{
    if (request[0] != '{')
    {
        char* answer = nullptr;
        authcom_dispatch(request, &answer);
        return answer;
    }
    cJSON* answer = dispatchJson(request);
    if (!answer)
    {
        merror("at local_dispatch(): response is null.");
        answer = local_answer_error(9001);
    }
    char* text = ENROLLD_CHECKED(cJSON_PrintUnformatted(answer));
    cJSON* data = cJSON_GetObjectItem(answer, "data");
    for (const char* secret : {"key", "previous_key", "reenroll_secret", "token"})
    {
        cJSON* item = cJSON_GetObjectItem(data, secret);
        if (cJSON_IsString(item))
        {
            OPENSSL_cleanse(item->valuestring, strlen(item->valuestring));
        }
    }
    cJSON_Delete(answer);
    return text;
}
