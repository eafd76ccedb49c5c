// An agent's re-enrollment, asked through auth.sock's "add" with its id and secret: the secret
// is checked and the agent gets a new key and secret in place of the old ones.
#include <tv_enroll/rotation/reenroll.h>
#include <tv_enroll/keys/reenroll_credential.h>
#include <tv_enroll/writer/reenroll_slots.h>
#include <tv_enroll/answers/answered_rotations.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <shared/debug_op.h>
#include <tv_crypto/agent_identity.h>
#include <tv_enroll/keys/agent_record.h>
#include <tv_enroll/admission/auth_request.h>
#include <tv_enroll/rotation/rotation_state.h>
#include <tv_enroll/basics/limits.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/answers/local_answer.h>
#include <tv_enroll/keys/unlisted_agents.h>

#include <tv_enroll/basics/checked.h>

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

// One rotation under way: the agent's proven credential, and what the rotation gives it.
struct Rotation
{
    const char* kid;
    const char* bearer;
    const char* name;
    const char* source;
    // Read before the credential is: a rotation completed meanwhile has made it stale.
    uint32_t generation = 0;
    // Kept so that this very request can be answered again.
    std::string oldSecret {};
    char address[IPSIZE + 1] = "any";
    char key[65] = "";
    char secret[65] = "";
    int64_t sequence = 0;
    int index = -1;
    // An agent kept while client.keys is rebuilt, listed again by this rotation.
    enrolld_unlisted_t kept {};
    bool relisted = false;
    enrolld_saved_entry_t previous {};
};

// Key table lock held: every refusal after the slot is taken goes through this.
cJSON* refuse(Rotation& rotation, int code)
{
    if (rotation.relisted)
    {
        enrolld_unlisted_put_back(rotation.kept);
    }
    OPENSSL_cleanse(rotation.oldSecret.data(), rotation.oldSecret.size());
    if (rotation.sequence > 0)
    {
        identity_journal_drop(&rotation.sequence, 1);
    }
    enrolld_keys_lock_release();
    w_reenroll_abandon(rotation.kid);
    OPENSSL_cleanse(rotation.key, sizeof(rotation.key));
    OPENSSL_cleanse(rotation.secret, sizeof(rotation.secret));
    return local_answer_refusal(code);
}

// The credential checked against the secret on record; null when it holds.
cJSON* checkCredential(Rotation& rotation)
{
    const char* kid = rotation.kid;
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
    const int checked = w_reenroll_check_credential(rotation.bearer, kid, stored->valuestring, time(nullptr),
                                                    enroll_rotation_state().config->jwt_max_age, enroll_rotation_state().config->jwt_clock_skew);
    rotation.oldSecret = stored->valuestring;
    OPENSSL_cleanse(stored->valuestring, strlen(stored->valuestring));
    cJSON_Delete(info);
    if (checked != 0)
    {
        OPENSSL_cleanse(rotation.oldSecret.data(), rotation.oldSecret.size());
        mdebug1("Re-enrollment of agent '%s' refused: %s.", kid,
                checked == -2 ? "credential outside the accepted time window" : "invalid credential");
        return local_answer_error(checked == -2 ? 9028 : 9027);
    }
    return nullptr;
}

// Only a proven credential takes the agent's slot, so forged requests keep no real one out.
cJSON* takeSlot(Rotation& rotation)
{
    uint32_t reserved = 0;
    const bool taken = w_reenroll_reserve(rotation.kid, &reserved);
    if (taken && reserved == rotation.generation)
    {
        return nullptr;
    }
    if (taken)
    {
        w_reenroll_abandon(rotation.kid);
    }
    OPENSSL_cleanse(rotation.oldSecret.data(), rotation.oldSecret.size());
    mdebug1("Re-enrollment of agent '%s' refused: another rotation is already in flight.", rotation.kid);
    return local_answer_error(9030);
}

// Key table lock held: the agent still the one proven, listed (or kept), and the address and
// name it asks for its own.
cJSON* refuseLocked(Rotation& rotation, const char* ip)
{
    const char* kid = rotation.kid;
    if (w_reenroll_generation(kid) != rotation.generation)
    {
        return refuse(rotation, 9030);
    }
    rotation.index = TV_FindKeyById(&enrolld_keys, kid);
    rotation.relisted = rotation.index < 0 && enrolld_unlisted_take(kid, &rotation.kept);
    if (rotation.index < 0 && !rotation.relisted)
    {
        return refuse(rotation, 9026);
    }
    if (strcmp(ip, "any") != 0)
    {
        if (w_auth_registered_ip(ip, rotation.address, sizeof(rotation.address)) != 0)
        {
            mwarn("Not valid IP '%.64s'", ip);
            return refuse(rotation, 9006);
        }
        const int holder = TV_FindKeyByIP(&enrolld_keys, rotation.address);
        if (holder >= 0 && holder != rotation.index)
        {
            mdebug1("Re-enrollment of agent '%s' refused: IP '%s' belongs to agent '%s'.", kid, rotation.address,
                    enrolld_keys.entries[holder]->id);
            return refuse(rotation, 9007);
        }
    }
    const int named = TV_FindKeyByName(&enrolld_keys, rotation.name);
    if ((named >= 0 && named != rotation.index) || enrolld_unlisted_holds_name(rotation.name, kid))
    {
        mdebug1("Re-enrollment of agent '%s' refused: name '%s' belongs to another agent.", kid, rotation.name);
        return refuse(rotation, 9008);
    }
    return nullptr;
}

// Key table lock held: the new credentials journaled and kept for a retry, then the agent's
// entry replaced and the rotation queued for the writer.
cJSON* replaceEntry(Rotation& rotation)
{
    const char* kid = rotation.kid;
    if (TV_GenerateAgentKey(rotation.key, sizeof(rotation.key)) != 0 ||
        TV_NewReenrollSecret(rotation.secret, sizeof(rotation.secret)) != 0)
    {
        merror("Unable to rotate the credentials of agent '%s': the CSPRNG (RAND_bytes) failed.", kid);
        return refuse(rotation, 9009);
    }
    if (!identity_journal_append(kid, rotation.name, rotation.address, rotation.key, rotation.secret, true,
                                 &rotation.sequence))
    {
        return refuse(rotation, 9031);
    }
    // Kept before the change, so a kill before client.keys holds it loses no answer, and refused when it
    // cannot be: an answer lost then would leave the agent with a secret that rotates no more. A retry is
    // answered again only while these credentials are the agent's.
    if (!w_reenroll_answered(kid, rotation.bearer, rotation.source, rotation.oldSecret.c_str(), rotation.name,
                             rotation.address, rotation.key, rotation.secret))
    {
        return refuse(rotation, 9031);
    }
    if (!rotation.relisted &&
        (!enrolld_keys_save(kid, &rotation.previous) || TV_DeleteKey(&enrolld_keys, kid, 1) < 0))
    {
        return refuse(rotation, 9001);
    }
    const int added = TV_AddNewAgent(&enrolld_keys, kid, rotation.name, rotation.address, rotation.key, 0);
    if (added < 0)
    {
        merror("Unable to re-add agent '%s' to the keystore after rotating its credentials.", kid);
        // The agent keeps its previous entry.
        takeBack(kid, &rotation.previous, rotation.relisted);
        return refuse(rotation, 9001);
    }
    add_rotate(enrolld_keys.entries[added], rotation.secret, rotation.sequence);
    return nullptr;
}

// Key table lock held, let go while the writer works: the new credentials are answered only
// once client.keys holds them.
cJSON* handOff(Rotation& rotation)
{
    const char* kid = rotation.kid;
    if (!enrolld_writer_wait(enrolld_writer_wake()))
    {
        merror("The rotated credentials of agent '%s' could not be written to client.keys; it keeps its previous "
               "ones.",
               kid);
        // Unless the agent changed meanwhile (a removal), the next write puts its previous key back.
        const int current = TV_FindKeyById(&enrolld_keys, kid);
        if (current >= 0 && strcmp(enrolld_keys.entries[current]->raw_key, rotation.key) == 0)
        {
            takeBack(kid, &rotation.previous, rotation.relisted);
            enrolld_writer_wake();
        }
        return refuse(rotation, 9001);
    }
    cJSON* answer = local_add_answer(kid, rotation.name, rotation.address, rotation.key, rotation.secret);
    enrolld_keys_lock_release();
    OPENSSL_cleanse(rotation.oldSecret.data(), rotation.oldSecret.size());
    OPENSSL_cleanse(rotation.key, sizeof(rotation.key));
    OPENSSL_cleanse(rotation.secret, sizeof(rotation.secret));
    minfo("Agent '%s' (id '%s') re-enrolled: key and re-enrollment secret rotated%s.", rotation.name, kid,
          rotation.relisted ? ", and listed in client.keys again" : "");
    return answer;
}
} // namespace

cJSON* local_reenroll(const char* kid, const char* bearer, const char* name, const char* ip, const char* source)
{
    mdebug2("reenroll(%s)", kid);
    if (cJSON* again = w_reenroll_answer_again(kid, bearer, source, time(nullptr)))
    {
        return again;
    }
    Rotation rotation {kid, bearer, name, source};
    rotation.generation = w_reenroll_generation(kid);
    if (cJSON* refused = checkCredential(rotation))
    {
        return refused;
    }
    if (cJSON* refused = takeSlot(rotation))
    {
        return refused;
    }
    enrolld_keys_lock_take();
    if (cJSON* refused = refuseLocked(rotation, ip))
    {
        return refused;
    }
    if (cJSON* refused = replaceEntry(rotation))
    {
        return refused;
    }
    return handOff(rotation);
}
