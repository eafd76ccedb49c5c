// An agent's re-enrollment, asked through auth.sock's "add" with its id and secret: the secret
// is checked and the agent gets a new key and secret in place of the old ones.
#include <tv_enroll/reenroll.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <shared/debug_op.h>
#include <tv_crypto/agent_identity.h>
#include <tv_enroll/agent_record.h>
#include <tv_enroll/auth_request.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/identity_journal.h>
#include <tv_enroll/key_table.h>
#include <tv_enroll/key_writer.h>
#include <tv_enroll/local_answer.h>
#include <tv_enroll/unlisted_agents.h>

#include "checked.h"

namespace
{
// Key table lock held: the agent as it was before a rotation client.keys could not hold; a kept
// agent leaves the table again (the caller keeps it again).
void takeBack(const char* kid, const enrolld_saved_entry_t* previous, bool relisted)
{
    if (relisted)
    {
        TV_DeleteKey(&enrolld_keys, kid, 1);
    }
    else
    {
        enrolld_keys_restore(previous);
    }
}
} // namespace

cJSON* local_reenroll(const char* kid, const char* bearer, const char* name, const char* ip, const char* source)
{
    mdebug2("reenroll(%s)", kid);
    if (cJSON* again = w_reenroll_answer_again(kid, bearer, source, time(nullptr)))
    {
        return again;
    }
    // Read before the credential is: a rotation completed meanwhile has made it stale.
    const uint32_t generation = w_reenroll_generation(kid);
    cJSON* info = enrolld_agent_record(kid);
    if (!info)
    {
        // An outage says nothing of the agent: it is told to try again, not that it is unknown.
        mdebug1("Re-enrollment of agent '%s' put off: the database could not be asked for its re-enrollment "
                "credential.",
                kid);
        return local_answer_error(9030);
    }
    const cJSON* stored = cJSON_GetObjectItem(cJSON_GetArrayItem(info, 0), "reenroll_secret");
    if (!cJSON_IsString(stored) || !TV_IsValidReenrollSecret(stored->valuestring))
    {
        if (cJSON_IsString(stored))
        {
            OPENSSL_cleanse(stored->valuestring, strlen(stored->valuestring));
        }
        cJSON_Delete(info);
        mdebug1("Re-enrollment of agent '%s' refused: unknown agent or no re-enrollment credential on record.", kid);
        return local_answer_error(9026);
    }
    const int checked = w_reenroll_check_credential(bearer, kid, stored->valuestring, time(nullptr),
                                                    enrolld_cfg.jwt_max_age, enrolld_cfg.jwt_clock_skew);
    // Kept so that this very request can be answered again.
    std::string oldSecret = stored->valuestring;
    OPENSSL_cleanse(stored->valuestring, strlen(stored->valuestring));
    cJSON_Delete(info);
    if (checked != 0)
    {
        OPENSSL_cleanse(oldSecret.data(), oldSecret.size());
        mdebug1("Re-enrollment of agent '%s' refused: %s.", kid,
                checked == -2 ? "credential outside the accepted time window" : "invalid credential");
        return local_answer_error(checked == -2 ? 9028 : 9027);
    }
    // Only a proven credential takes the agent's slot, so forged requests keep no real one out.
    uint32_t reserved = 0;
    const bool taken = w_reenroll_reserve(kid, &reserved);
    if (!taken || reserved != generation)
    {
        if (taken)
        {
            w_reenroll_abandon(kid);
        }
        OPENSSL_cleanse(oldSecret.data(), oldSecret.size());
        mdebug1("Re-enrollment of agent '%s' refused: another rotation is already in flight.", kid);
        return local_answer_error(9030);
    }

    char key[65] = "";
    char secret[65] = "";
    int64_t sequence = 0;
    // An agent kept while client.keys is rebuilt, listed again by this rotation.
    enrolld_unlisted_t kept;
    bool relisted = false;
    enrolld_keys_lock_take();
    auto fail = [&](int code) {
        if (relisted)
        {
            enrolld_unlisted_put_back(kept);
        }
        OPENSSL_cleanse(oldSecret.data(), oldSecret.size());
        if (sequence > 0)
        {
            identity_journal_drop(&sequence, 1);
        }
        enrolld_keys_lock_release();
        w_reenroll_abandon(kid);
        OPENSSL_cleanse(key, sizeof(key));
        OPENSSL_cleanse(secret, sizeof(secret));
        return local_answer_refusal(code);
    };
    if (w_reenroll_generation(kid) != generation)
    {
        return fail(9030);
    }
    const int index = TV_FindKeyById(&enrolld_keys, kid);
    relisted = index < 0 && enrolld_unlisted_take(kid, &kept);
    if (index < 0 && !relisted)
    {
        return fail(9026);
    }
    char address[IPSIZE + 1] = "any";
    if (strcmp(ip, "any") != 0)
    {
        if (w_auth_registered_ip(ip, address, sizeof(address)) != 0)
        {
            mwarn("Not valid IP '%.64s'", ip);
            return fail(9006);
        }
        const int holder = TV_FindKeyByIP(&enrolld_keys, address);
        if (holder >= 0 && holder != index)
        {
            mdebug1("Re-enrollment of agent '%s' refused: IP '%s' belongs to agent '%s'.", kid, address,
                    enrolld_keys.entries[holder]->id);
            return fail(9007);
        }
    }
    const int named = TV_FindKeyByName(&enrolld_keys, name);
    if ((named >= 0 && named != index) || enrolld_unlisted_holds_name(name, kid))
    {
        mdebug1("Re-enrollment of agent '%s' refused: name '%s' belongs to another agent.", kid, name);
        return fail(9008);
    }
    if (TV_GenerateAgentKey(key, sizeof(key)) != 0 || TV_NewReenrollSecret(secret, sizeof(secret)) != 0)
    {
        merror("Unable to rotate the credentials of agent '%s': the CSPRNG (RAND_bytes) failed.", kid);
        return fail(9009);
    }
    if (!identity_journal_append(kid, name, address, key, secret, true, &sequence))
    {
        return fail(9031);
    }
    // Kept before the change, so a kill before client.keys holds it loses no answer, and refused when it
    // cannot be: an answer lost then would leave the agent with a secret that rotates no more. A retry is
    // answered again only while these credentials are the agent's.
    if (!w_reenroll_answered(kid, bearer, source, oldSecret.c_str(), name, address, key, secret))
    {
        return fail(9031);
    }
    enrolld_saved_entry_t previous;
    if (!relisted && (!enrolld_keys_save(kid, &previous) || TV_DeleteKey(&enrolld_keys, kid, 1) < 0))
    {
        return fail(9001);
    }
    const int added = TV_AddNewAgent(&enrolld_keys, kid, name, address, key, 0);
    if (added < 0)
    {
        merror("Unable to re-add agent '%s' to the keystore after rotating its credentials.", kid);
        // The agent keeps its previous entry.
        takeBack(kid, &previous, relisted);
        return fail(9001);
    }
    const agent_keyentry_t* entry = enrolld_keys.entries[added];
    add_rotate(entry, secret, sequence);
    // The new credentials are answered only once client.keys holds them.
    if (!enrolld_writer_wait(enrolld_writer_wake()))
    {
        merror("The rotated credentials of agent '%s' could not be written to client.keys; it keeps its previous "
               "ones.",
               kid);
        // Unless the agent changed meanwhile (a removal), the next write puts its previous key back.
        const int current = TV_FindKeyById(&enrolld_keys, kid);
        if (current >= 0 && strcmp(enrolld_keys.entries[current]->raw_key, key) == 0)
        {
            takeBack(kid, &previous, relisted);
            enrolld_writer_wake();
        }
        return fail(9001);
    }
    cJSON* answer = local_add_answer(kid, name, address, key, secret);
    enrolld_keys_lock_release();
    OPENSSL_cleanse(oldSecret.data(), oldSecret.size());
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(secret, sizeof(secret));
    minfo("Agent '%s' (id '%s') re-enrolled: key and re-enrollment secret rotated%s.", name, kid,
          relisted ? ", and listed in client.keys again" : "");
    return answer;
}
