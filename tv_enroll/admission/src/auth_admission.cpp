// Admission on the master for both ways in, the legacy port and auth.sock's "add": who holds the
// name or address asked for and whether that holder gives way. The database daemon is asked
// outside the key table lock, so a slow answer holds up no other enrollment.
#include <tv_enroll/admission/auth_admission.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <daemon_clients/keltodb_queries_op.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <shared/debug_op.h>
#include <tv_crypto/agent_identity.h>
#include <tv_enroll/admission/auth_request.h>
#include <tv_enroll/admission/admission_state.h>
#include <tv_enroll/basics/limits.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/purge_journal.h>
#include <tv_enroll/admission/replaced_holders.h>
#include <tv_enroll/keys/unlisted_agents.h>

#include <tv_enroll/basics/checked.h>

namespace
{
// Judges whether a requested address and name can be registered and which present holders give
// way, then makes the new entry. w_auth_validate_data turns the verdict of w_auth_judge_holders
// into a response and a log line; when a holder's connection state is not known yet it returns -2,
// and the judgement is repeated after holder_check_fetch. The holder_check_t carries the fetched
// states, the retry count and the ids to replace between these calls, and g_generation tells it
// when its states are out of date. w_auth_add_agent must follow a verdict of 0, since it relies on
// the ids stored there.
int64_t g_generation = 0;
time_t (*g_now)(void) = kelto_clock_real()->now;

time_t now()
{
    return g_now();
}

char* message(const char* format, const char* a, const char* b = nullptr)
{
    char text[128];
    snprintf(text, sizeof(text), format, a, b);
    return ENROLLD_CHECKED(strdup(text));
}

const agent_keyentry_t* entryAt(int index)
{
    return index >= 0 ? enrolld_keys.entries[index] : nullptr;
}

// The cached state of the holder with this id, or none.
const holder_slot_t* cachedFor(const holder_check_t* context, const holder_slot_t saved[2], const char* id)
{
    (void)context;
    for (int i = 0; i < 2; ++i)
    {
        if (saved[i].id[0] && strcmp(saved[i].id, id) == 0)
        {
            return &saved[i];
        }
    }
    return nullptr;
}

// 0 may be replaced, -1 refused (message set), 1 its state must be fetched.
int judgeOne(const agent_keyentry_t* holder, const char* key_hash, const enrolld_force_options_t* force,
             holder_check_t* context, int which, char** text, bool* warn)
{
    // A slot with an id but valid 0 was fetched without a usable answer. It still goes on to the
    // rules, which refuse it, so the database is not asked about it again and again.
    const holder_slot_t* slot = context->holders[which].id[0] ? &context->holders[which] : nullptr;
    // With force disabled the refusal does not depend on the holder's state, so no fetch is asked
    // for.
    if (!slot && force->enabled)
    {
        snprintf(context->pending_id, sizeof(context->pending_id), "%s", holder->id);
        context->which = which;
        context->generation = g_generation;
        return 1;
    }
    return w_auth_check_replace_agent(holder, key_hash, force, slot, text, warn) == 0 ? 0 : -1;
}

// Why the name is not free on account of the agents a lost client.keys left out, or null.
const char* unlistedHolder(const char* name)
{
    return enrolld_unlisted_holds_name(name, nullptr)
        ? "The agent holding it is kept in the database while client.keys is being rebuilt."
        : nullptr;
}
} // namespace

// Contexts with an older number lose their fetched states at their next judgement, as an
// explicitly added id may now stand for another agent than the one asked about.
void holder_generation_advance(void)
{
    ++g_generation;
}

void TEST_w_auth_set_clock(const kelto_clock_t* clock)
{
    g_now = kelto_clock_or_real(clock).now;
}

// Runs the rules in a fixed order and stops at the first that refuses. A text is set on every
// path, also when the holder may go, and the caller frees it; warn turns true only for a holder
// that is not disconnected.
int w_auth_check_replace_agent(const agent_keyentry_t* holder, const char* key_hash,
                               const enrolld_force_options_t* force, const holder_slot_t* slot, char** text,
                               bool* warn)
{
    *warn = false;
    if (!force->enabled)
    {
        *text = message("Agent '%s' won't be removed because the force option is disabled.", holder->id);
        return -1;
    }
    if (!slot || !slot->valid)
    {
        *text = message("Failed to get agent-info for agent '%s'", holder->id);
        return -1;
    }
    const time_t current = now();
    if (force->disconnected_time_enabled
        && strcmp(slot->connection_status, kdb_vocabulary::connection_status::kNeverConnected) != 0)
    {
        // A disconnected state with time 0 gives no moment to count from and is refused like a
        // connected one. A holder that never connected skips this block.
        if (strcmp(slot->connection_status, kdb_vocabulary::connection_status::kDisconnected) != 0
            || slot->disconnected_at == 0)
        {
            *text = message("Agent '%s' can't be replaced since it is not disconnected.", holder->id);
            *warn = true;
            return -1;
        }
        // With disconnected_time 3600 and a disconnection at 10000, a request at 13000 is refused
        // (3000 < 3600) and one at 13600 passes.
        if (current - slot->disconnected_at < force->disconnected_time)
        {
            *text = message("Agent '%s' has not been disconnected long enough to be replaced.", holder->id);
            return -1;
        }
    }
    if (force->after_registration_time > 0 && current - slot->registered_at < force->after_registration_time)
    {
        *text = message("Agent '%s' doesn't comply with the registration time to be removed.", holder->id);
        return -1;
    }
    // An equal hash means the requester already has the holder's key, so the entry stays. A
    // request without a hash skips this rule.
    if (key_hash && force->key_mismatch)
    {
        char hash[41];
        if (w_get_key_hash(holder, hash) == 0 && strcmp(hash, key_hash) == 0)
        {
            *text = message("Agent '%s' key already exists on the manager.", holder->id);
            return -1;
        }
    }
    if (purge_backlog_full())
    {
        *text = message("Agent '%s' can't be replaced: too many deletions are in progress.", holder->id);
        return -1;
    }
    *text = message("Removing old agent '%s' (id '%s').", holder->name, holder->id);
    return 0;
}

// The order decides which reason a client gets: names that no replacement can free, then the
// address holder, then the name holder. The indexes handed out hold only while the key table lock
// is kept. Both message texts are the caller's to free, whatever the result.
int w_auth_judge_holders(const char* address, const char* name, const char* key_hash,
                         const enrolld_force_options_t* force, holder_check_t* context, int* address_holder,
                         int* name_holder, char** address_message, char** name_message, bool* warn)
{
    *address_holder = *name_holder = -1;
    *address_message = *name_message = nullptr;
    *warn = false;
    context->pending_id[0] = '\0';
    if (context->generation != g_generation)
    {
        memset(context->holders, 0, sizeof(context->holders));
        context->generation = g_generation;
    }
    // The name is taken but no usable entry answers to it, so there is no holder to judge or
    // replace.
    if (TV_FindKeyByName(&enrolld_keys, name) < 0 && TV_KeysIdOrNameTaken(&enrolld_keys, nullptr, name))
    {
        *name_message = ENROLLD_CHECKED(strdup("An agent with that name is registered with an address that is not "
                                               "valid; fix or remove its line in the keys file first."));
        *warn = true;
        return 2;
    }
    if (const char* unlisted = unlistedHolder(name))
    {
        *name_message = ENROLLD_CHECKED(strdup(unlisted));
        *warn = true;
        return 2;
    }
    int byAddress = (!address || strcmp(address, "any") == 0) ? -1 : TV_FindKeyByIP(&enrolld_keys, address);
    int byName = TV_FindKeyByName(&enrolld_keys, name);
    // One agent holding both is judged and removed once, as address holder: 7 and 7 become 7 and
    // -1.
    if (byName == byAddress)
    {
        byName = -1;
    }
    // With a requester set, only a request coming from the address itself may displace its holder.
    // The comparison is textual, so both must be in the registered form. A name holder is not
    // bound by this.
    if (byAddress >= 0 && context->requester && strcmp(address, context->requester) != 0)
    {
        *address_message = message("Agent '%s' can't be replaced by its IP: the request does not come from that "
                                   "address.",
                                   entryAt(byAddress)->id);
        return 1;
    }
    // The slots are filled anew by role, as the holders may have changed since the last round. A
    // state fetched for 005 as name holder moves from slot 1 to slot 0 if 005 now holds the
    // address; states of agents that hold neither are dropped.
    holder_slot_t saved[2];
    memcpy(saved, context->holders, sizeof(saved));
    memset(context->holders, 0, sizeof(context->holders));
    if (byAddress >= 0)
    {
        if (const holder_slot_t* s = cachedFor(context, saved, entryAt(byAddress)->id))
        {
            context->holders[0] = *s;
        }
    }
    if (byName >= 0)
    {
        if (const holder_slot_t* s = cachedFor(context, saved, entryAt(byName)->id))
        {
            context->holders[1] = *s;
        }
    }
    if (byAddress >= 0)
    {
        int rc = judgeOne(entryAt(byAddress), key_hash, force, context, 0, address_message, warn);
        if (rc == 1)
        {
            return 3;
        }
        if (rc < 0)
        {
            return 1;
        }
    }
    if (byName < 0)
    {
        *address_holder = byAddress;
        return 0;
    }
    bool nameWarn = false;
    int rc = judgeOne(entryAt(byName), key_hash, force, context, 1, name_message, &nameWarn);
    if (rc == 1)
    {
        // The next round judges the address holder afresh and writes its text again, so keeping
        // this one would leak it.
        free(*address_message);
        *address_message = nullptr;
        return 3;
    }
    if (rc < 0)
    {
        *warn = nameWarn;
        return 2;
    }
    *address_holder = byAddress;
    *name_holder = byName;
    return 0;
}

// The first fetch of a slot is free and later ones count in refetches, which both slots share. A
// single holder that keeps coming back is fetched four times, which brings refetches to 3, and is
// given up when it is pending once more.
bool holder_check_give_up(const holder_check_t* context)
{
    return context->pending_id[0] && context->fetched[context->which] && context->refetches > 2;
}

// Works from the copied id alone and does not look at the key table, so it can run without the
// lock.
void holder_check_fetch(holder_check_t* context)
{
    if (!context->pending_id[0])
    {
        return;
    }
    const int which = context->which;
    if (context->fetched[which])
    {
        ++context->refetches;
    }
    else
    {
        context->fetched[which] = 1;
    }
    holder_slot_t* slot = &context->holders[which];
    memset(slot, 0, sizeof(*slot));
    // The id is stored before the query, so a failed one leaves a slot that is known but not
    // valid, and the next judgement refuses instead of asking again.
    snprintf(slot->id, sizeof(slot->id), "%s", context->pending_id);
    context->pending_id[0] = '\0';
    // Ids are padded text, so "005" is asked for as 5. A null answer passes through the cJSON
    // getters as null and fails the type checks below.
    cJSON* answer = kdb_get_agent_info(atoi(slot->id), nullptr);
    const cJSON* record = cJSON_GetArrayItem(answer, 0);
    const cJSON* status = cJSON_GetObjectItem(record, kdb_vocabulary::members::kConnectionStatus);
    const cJSON* disconnected = cJSON_GetObjectItem(record, "disconnection_time");
    const cJSON* added = cJSON_GetObjectItem(record, "date_add");
    if (cJSON_IsString(status) && cJSON_IsNumber(disconnected) && cJSON_IsNumber(added))
    {
        snprintf(slot->connection_status, sizeof(slot->connection_status), "%s", status->valuestring);
        slot->disconnected_at = static_cast<int64_t>(disconnected->valuedouble);
        slot->registered_at = static_cast<int64_t>(added->valuedouble);
        slot->valid = 1;
    }
    cJSON_Delete(answer);
}

// Changes nothing in the table, so a failure here needs no undoing. context->replace must already
// be filled or zeroed.
int enrolld_add_prepare(const char* explicit_id, const char* given_key, const holder_check_t* context,
                        char id[16], char key[65])
{
    unsigned leaving = 0;
    for (const auto& holder : context->replace)
    {
        leaving += holder[0] && TV_FindKeyById(&enrolld_keys, holder) >= 0 ? 1 : 0;
    }
    const unsigned limit = enroll_admission_state().config->max_agents;
    // With a limit of 100 and 100 agents, one leaving holder gives 99 and the add goes on; with
    // none leaving it is refused.
    if (limit != 0 && enrolld_keys.count - leaving >= limit)
    {
        return -2;
    }
    if (explicit_id)
    {
        snprintf(id, 16, "%s", explicit_id);
    }
    else if (enrolld_keys.highest_id >= AGENT_ID_MAX)
    {
        return -2;
    }
    else
    {
        // Padded to at least three digits: 7 gives "008", 1000 gives "1001".
        snprintf(id, 16, "%03d", enrolld_keys.highest_id + 1);
    }
    if (given_key)
    {
        snprintf(key, 65, "%s", given_key);
        return 0;
    }
    return TV_GenerateAgentKey(key, 65) == 0 ? 0 : -1;
}

// On success the detached holders stay in `replaced`, and the caller must either queue their
// removal or restore them. On failure id and key are not set.
int w_auth_add_agent(char* response, const char* address, const char* name, holder_check_t* context,
                     enrolld_replaced_t* replaced, char** id, char** key)
{
    char newId[16];
    char newKey[65];
    int rc = enrolld_add_prepare(nullptr, nullptr, context, newId, newKey);
    int index = -1;
    if (rc == 0)
    {
        enrolld_holders_detach(context->replace, replaced);
        index = TV_AddNewAgent(&enrolld_keys, newId, name, address, newKey, 0);
        if (index < 0)
        {
            enrolld_holders_restore(replaced);
        }
    }
    // The stack copy of the key is wiped on every path, before the early returns.
    OPENSSL_cleanse(newKey, sizeof(newKey));
    if (rc == -2)
    {
        merror("Unable to add agent: %s. Agent limit (%u) reached.", name, enroll_admission_state().config->max_agents);
        snprintf(response, ENROLLD_RESPONSE_SIZE, "ERROR: Agent limit (%u) reached", enroll_admission_state().config->max_agents);
        return -1;
    }
    if (rc != 0 || index < 0)
    {
        merror("Unable to add agent: %s (internal error)", name);
        snprintf(response, ENROLLD_RESPONSE_SIZE, "ERROR: Internal manager error adding agent: %s", name);
        return -1;
    }
    const agent_keyentry_t* entry = enrolld_keys.entries[index];
    *id = ENROLLD_CHECKED(strdup(entry->id));
    *key = ENROLLD_CHECKED(strdup(entry->raw_key));
    return 0;
}

// Returns 0 when admitted, with the ids to remove in context->replace; -1 when refused, with the
// reason in response; -2 when a holder's state must be fetched and the call repeated, with no
// refusal written.
int w_auth_validate_data(char* response, const char* address, const char* name, const char* groups,
                         const char* key_hash, holder_check_t* context)
{
    if (groups && w_auth_validate_groups(groups, response) != 0)
    {
        return -1;
    }
    int byAddress = -1;
    int byName = -1;
    char* addressText = nullptr;
    char* nameText = nullptr;
    bool warn = false;
    int rc = w_auth_judge_holders(address, name, key_hash, &enroll_admission_state().config->force, context, &byAddress, &byName,
                                  &addressText, &nameText, &warn);
    int result = 0;
    if (rc == 2)
    {
        w_auth_client_rejection_logf(!warn, "Duplicate name '%s', rejecting enrollment. %s", name,
                                     nameText ? nameText : "");
        snprintf(response, ENROLLD_RESPONSE_SIZE, "ERROR: Duplicate agent name: %s", name);
        result = -1;
    }
    else if (rc == 1)
    {
        w_auth_client_rejection_logf(!warn, "Duplicate IP '%s', rejecting enrollment. %s", address,
                                     addressText ? addressText : "");
        snprintf(response, ENROLLD_RESPONSE_SIZE, "ERROR: Duplicate IP: %s", address);
        result = -1;
    }
    else if (rc == 3)
    {
        if (!holder_check_give_up(context))
        {
            result = -2;
        }
        else if (context->which == 0)
        {
            w_auth_client_rejection_logf(true,
                                         "Duplicate IP '%s', rejecting enrollment. The agent holding it could not be "
                                         "confirmed while it was being checked.",
                                         address);
            snprintf(response, ENROLLD_RESPONSE_SIZE, "ERROR: Duplicate IP: %s", address);
            result = -1;
        }
        else
        {
            w_auth_client_rejection_logf(true,
                                         "Duplicate name '%s', rejecting enrollment. The agent holding it could not "
                                         "be confirmed while it was being checked.",
                                         name);
            snprintf(response, ENROLLD_RESPONSE_SIZE, "ERROR: Duplicate agent name: %s", name);
            result = -1;
        }
    }
    else
    {
        // Holders leave the table only once the new agent is sure to be added (w_auth_add_agent).
        memset(context->replace, 0, sizeof(context->replace));
        if (byAddress >= 0)
        {
            minfo("Duplicate IP '%s'. %s", address, addressText);
            snprintf(context->replace[0], sizeof(context->replace[0]), "%s", enrolld_keys.entries[byAddress]->id);
        }
        if (byName >= 0)
        {
            minfo("Duplicate name. %s", nameText);
            snprintf(context->replace[1], sizeof(context->replace[1]), "%s", enrolld_keys.entries[byName]->id);
        }
    }
    free(addressText);
    free(nameText);
    return result;
}
