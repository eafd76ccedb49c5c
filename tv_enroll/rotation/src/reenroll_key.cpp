// The key an agent's re-enrollment bearers are signed with, handed to the portal over
// auth.sock ("reenroll_key"): it refuses forged bearers itself, before they queue here
// and take the database's time. The secret never leaves: only the key derived from it.
#include <tv_enroll/rotation/reenroll.h>
#include <tv_enroll/answers/answered_rotations.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <shared/debug_op.h>
#include <socket_vocabulary/auth_vocabulary.h>
#include <text/hex.hpp>
#include <tv_enroll/keys/agent_record.h>
#include <tv_enroll/rotation/rotation_state.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/answers/local_answer.h>
#include <tv_enrollment/enrollment_token.h>

#include <tv_enroll/basics/checked.h>

namespace
{
// The key of a stored secret's text as 64 hex digits in key; false for a text that is no secret.
bool keyOfSecret(const char* secretHex, char key[65])
{
    unsigned char secret[32];
    unsigned char derived[32];
    const bool derivedOk = secretHex && base::utils::bytesOfHex(secretHex, secret)
                           && etoken_derive_reenroll_key(secret, derived) == 0;
    OPENSSL_cleanse(secret, sizeof(secret));
    if (derivedOk)
    {
        base::utils::hexInto(derived, key);
        key[64] = '\0';
    }
    OPENSSL_cleanse(derived, sizeof(derived));
    return derivedOk;
}

// The agent's key in key, or the refusal's code.
int currentKey(const char* kid, char key[65])
{
    enrolld_keys_lock_take();
    const bool known = TV_FindKeyById(&enrolld_keys, kid) >= 0;
    enrolld_keys_lock_release();
    if (!known)
    {
        return 9026;
    }
    cJSON* info = enrolld_agent_record(kid);
    if (!info)
    {
        return 9001;
    }
    cJSON* stored = cJSON_GetObjectItem(cJSON_GetArrayItem(info, 0), "reenroll_secret");
    const bool valid = cJSON_IsString(stored) && keyOfSecret(stored->valuestring, key);
    if (cJSON_IsString(stored))
    {
        OPENSSL_cleanse(stored->valuestring, strlen(stored->valuestring));
    }
    cJSON_Delete(info);
    return valid ? 0 : 9026;
}
} // namespace

cJSON* local_reenroll_key(const cJSON* arguments)
{
    if (enroll_rotation_state().config->worker_node)
    {
        return local_answer_refusal(9015);
    }
    const cJSON* id = cJSON_GetObjectItem(arguments, auth_vocabulary::members::kId);
    if (!arguments || !cJSON_IsString(id))
    {
        return local_answer_refusal(!arguments ? 9004 : 9010);
    }
    mdebug2("reenroll_key(%.32s)", id->valuestring);
    char key[65] = "";
    const int refused = currentKey(id->valuestring, key);
    if (refused != 0)
    {
        return local_answer_error(refused);
    }
    cJSON* data = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddStringToObject(data, "id", id->valuestring);
    cJSON_AddStringToObject(data, "key", key);
    // A rotation's retry is signed with the secret it replaced, answered again while that answer is kept.
    std::string old = w_reenroll_answered_old_secret(id->valuestring, time(nullptr));
    if (keyOfSecret(old.c_str(), key))
    {
        cJSON_AddStringToObject(data, "previous_key", key);
    }
    OPENSSL_cleanse(old.data(), old.size());
    OPENSSL_cleanse(key, sizeof(key));
    return local_answer_data(data);
}
