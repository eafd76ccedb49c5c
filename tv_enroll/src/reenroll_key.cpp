// The key an agent's re-enrollment bearers are signed with, handed to the portal over
// auth.sock ("reenroll_key"): it refuses forged bearers itself, before they queue here
// and take the database's time. The secret never leaves: only the key derived from it.
#include <tv_enroll/reenroll.h>

#include <cstdlib>
#include <cstring>
#include <span>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <shared/debug_op.h>
#include <socket_vocabulary/auth_vocabulary.h>
#include <text/hex.hpp>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/key_table.h>
#include <tv_enroll/local_answer.h>
#include <tv_enrollment/enrollment_token.h>

#include "checked.h"

// Returns the database's record of the agent, or null when it could not be had. The caller owns it
// and, as it holds the secret in plain hex, wipes that before deleting it. `kid` is turned into a
// number without any check here.
cJSON* w_reenroll_stored_credential(const char* kid)
{
    int sock = kdbc_connect_timeout(enrolld_cfg.kdb_timeout > 0 ? enrolld_cfg.kdb_timeout : 10);
    cJSON* info = sock >= 0 ? kdb_get_agent_info(atoi(kid), &sock) : nullptr;
    kdbc_close(&sock);
    return info;
}

namespace
{
// The agent's key in *key (64 hex digits), or the refusal's code.
int derivedKey(const char* kid, char key[65])
{
    // The lock covers just the lookup: a slow database must not hold up the others who need the
    // key table.
    enrolld_keys_lock_take();
    const bool known = TV_FindKeyById(&enrolld_keys, kid) >= 0;
    enrolld_keys_lock_release();
    if (!known)
    {
        return 9026;
    }
    cJSON* info = w_reenroll_stored_credential(kid);
    if (!info)
    {
        return 9001;
    }
    // An empty result has no first item, which ends as "no string" and so in 9026, like a
    // malformed secret.
    cJSON* stored = cJSON_GetObjectItem(cJSON_GetArrayItem(info, 0), "reenroll_secret");
    unsigned char secret[32];
    const bool valid = cJSON_IsString(stored) && base::utils::bytesOfHex(stored->valuestring, secret);
    // Wiped even when the hex was not valid, because cJSON_Delete frees the text without clearing
    // it.
    if (cJSON_IsString(stored))
    {
        OPENSSL_cleanse(stored->valuestring, strlen(stored->valuestring));
    }
    cJSON_Delete(info);
    unsigned char derived[32];
    const bool derivedOk = valid && etoken_derive_reenroll_key(secret, derived) == 0;
    OPENSSL_cleanse(secret, sizeof(secret));
    if (derivedOk)
    {
        base::utils::hexInto(derived, key);
        key[64] = '\0';
    }
    OPENSSL_cleanse(derived, sizeof(derived));
    // 9026 means the agent has no usable secret, 9001 that the derivation itself failed.
    return !valid ? 9026 : derivedOk ? 0 : 9001;
}
} // namespace

cJSON* local_reenroll_key(const cJSON* arguments)
{
    if (enrolld_cfg.worker_node)
    {
        return local_answer_refusal(9015);
    }
    const cJSON* id = cJSON_GetObjectItem(arguments, auth_vocabulary::members::kId);
    if (!arguments || !cJSON_IsString(id))
    {
        // Missing arguments give 9004, arguments without a string id 9010.
        return local_answer_refusal(!arguments ? 9004 : 9010);
    }
    mdebug2("reenroll_key(%.32s)", id->valuestring);
    // 32 derived bytes make 64 hex digits, plus the terminator.
    char key[65] = "";
    const int refused = derivedKey(id->valuestring, key);
    if (refused != 0)
    {
        return local_answer_error(refused);
    }
    cJSON* data = ENROLLD_CHECKED(cJSON_CreateObject());
    cJSON_AddStringToObject(data, "id", id->valuestring);
    cJSON_AddStringToObject(data, "key", key);
    // cJSON copied the key into the answer, so this copy can be wiped already.
    OPENSSL_cleanse(key, sizeof(key));
    return local_answer_data(data);
}
