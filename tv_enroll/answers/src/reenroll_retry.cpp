// Rotations answered once may be asked for again by their requester: an agent
// loses an answer to a kill, a timeout, a dropped connection or a restart of
// enrolld, and its old secret no longer rotates. Only the request that was
// answered (the same bearer from the same source, which still passes against
// the secret it was made with) gets the same credentials again; every other
// request meets the rotated secret, so one secret still serves one rotation.
// The answers are on disk before they go out, so a restart keeps them for the
// same window.
#include <tv_enroll/answers/answered_rotations.h>
#include <tv_enroll/keys/reenroll_credential.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <shared/debug_op.h>
#include <text/hex.hpp>

#include <tv_enroll/answers/answer_log.h>
#include <tv_enroll/answers/answers_state.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/answers/local_answer.h>

#include <tv_enroll/answers/answered_store.h>

namespace
{
// One agent's last answered rotation.
struct Answered
{
    std::string bearerDigest;
    std::string source;
    std::string oldSecret;
    std::string name;
    std::string address;
    std::string key;
    std::string secret;
    time_t until = 0;

    ~Answered()
    {
        for (std::string* text : {&oldSecret, &key, &secret})
        {
            answer_log_wipe(*text);
        }
    }
};

// A line: the agent's id, then these.
constexpr AnsweredMember<Answered> kMembers[] = {{"bearer", &Answered::bearerDigest},
                                                 {"source", &Answered::source},
                                                 {"until"},
                                                 {"old_secret", &Answered::oldSecret},
                                                 {"name", &Answered::name},
                                                 {"ip", &Answered::address},
                                                 {"key", &Answered::key},
                                                 {"secret", &Answered::secret}};

AnsweredStore<Answered> g_answered(ENROLLD_ANSWERED_ROTATIONS, "kid", kMembers);

std::string digest(const char* bearer)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bearer), strlen(bearer), out);
    return base::utils::hexOf(std::span<const unsigned char>(out));
}

} // namespace

bool w_reenroll_answered(const char* kid, const char* bearer, const char* source, const char* old_secret,
                         const char* name, const char* address, const char* key, const char* secret)
{
    return g_answered.keep(kid, [&](Answered& answered) {
        answered.bearerDigest = digest(bearer);
        answered.source = source ? source : "";
        answered.oldSecret = old_secret;
        answered.name = name;
        answered.address = address;
        answered.key = key;
        answered.secret = secret;
    });
}

cJSON* w_reenroll_answer_again(const char* kid, const char* bearer, const char* source, time_t now)
{
    // A bearer seen on the way is no agent's: only its own source is answered again.
    const std::string from = source ? source : "";
    const std::optional<Answered> found = g_answered.find(kid, now, [&](const Answered& answered) {
        const std::string presented = digest(bearer);
        return answered.source == from && presented.size() == answered.bearerDigest.size()
               && CRYPTO_memcmp(presented.data(), answered.bearerDigest.data(), presented.size()) == 0;
    });
    if (!found)
    {
        return nullptr;
    }
    const Answered& answered = *found;
    if (w_reenroll_check_credential(bearer, kid, answered.oldSecret.c_str(), now, enroll_answers_state().config->jwt_max_age,
                                    enroll_answers_state().config->jwt_clock_skew) != 0)
    {
        return nullptr;
    }
    // Only while the credentials answered are still the agent's.
    enrolld_keys_lock_take();
    const int index = TV_FindKeyById(&enrolld_keys, kid);
    const bool current = index >= 0 && enrolld_keys.entries[index]->raw_key &&
                         strcmp(enrolld_keys.entries[index]->raw_key, answered.key.c_str()) == 0 &&
                         answered.name == enrolld_keys.entries[index]->name;
    enrolld_keys_lock_release();
    if (!current)
    {
        return nullptr;
    }
    minfo("Re-enrollment of agent '%s' answered again: the same request asked once more.", kid);
    return local_add_answer(kid, answered.name.c_str(), answered.address.c_str(), answered.key.c_str(),
                            answered.secret.c_str());
}

std::string w_reenroll_answered_old_secret(const char* kid, time_t now)
{
    const std::optional<Answered> found = g_answered.find(kid, now, [](const Answered&) { return true; });
    return found ? found->oldSecret : std::string();
}

void w_reenroll_answered_load(void)
{
    g_answered.load();
}

void TEST_w_reenroll_answered_reset(void)
{
    g_answered.TEST_clear();
}
