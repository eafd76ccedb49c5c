// Rotations answered once may be asked for again by their requester: an agent
// loses an answer to a kill, a timeout or a dropped connection, and its old
// secret no longer rotates. Only the request that was answered (the same
// bearer, which still passes against the secret it was made with) gets the
// same credentials again; every other request meets the rotated secret, so one
// secret still serves one rotation.
#include <tv_enroll/reenroll.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <shared/debug_op.h>

#include <tv_enroll/enrolld.h>
#include <tv_enroll/key_table.h>
#include <tv_enroll/local_answer.h>

namespace
{
struct Answered
{
    std::string bearerDigest;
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
            OPENSSL_cleanse(text->data(), text->size());
        }
    }
};

// One agent's last answered rotation; bounded, the expired ones going first.
constexpr size_t kMaxAnswered = 65536;
std::mutex g_lock;
std::unordered_map<std::string, Answered> g_answered;

std::string digest(const char* bearer)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bearer), strlen(bearer), out);
    return {reinterpret_cast<const char*>(out), sizeof(out)};
}

void makeRoomLocked(time_t now)
{
    for (auto it = g_answered.begin(); it != g_answered.end() && g_answered.size() >= kMaxAnswered;)
    {
        it = it->second.until < now ? g_answered.erase(it) : std::next(it);
    }
    if (g_answered.size() >= kMaxAnswered)
    {
        g_answered.erase(g_answered.begin());
    }
}
} // namespace

void w_reenroll_answered(const char* kid, const char* bearer, const char* old_secret, const char* name,
                         const char* address, const char* key, const char* secret)
{
    const time_t now = time(nullptr);
    std::lock_guard<std::mutex> lock(g_lock);
    makeRoomLocked(now);
    Answered& answered = g_answered[kid];
    answered.bearerDigest = digest(bearer);
    answered.oldSecret = old_secret;
    answered.name = name;
    answered.address = address;
    answered.key = key;
    answered.secret = secret;
    // Past this no bearer made before the answer passes any more.
    answered.until = now + enrolld_cfg.jwt_max_age + 2 * static_cast<time_t>(enrolld_cfg.jwt_clock_skew) + 1;
}

cJSON* w_reenroll_answer_again(const char* kid, const char* bearer, time_t now)
{
    Answered answered;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        const auto found = g_answered.find(kid);
        if (found == g_answered.end())
        {
            return nullptr;
        }
        if (found->second.until < now)
        {
            g_answered.erase(found);
            return nullptr;
        }
        const std::string presented = digest(bearer);
        if (CRYPTO_memcmp(presented.data(), found->second.bearerDigest.data(), presented.size()) != 0)
        {
            return nullptr;
        }
        answered = found->second;
    }
    if (w_reenroll_check_credential(bearer, kid, answered.oldSecret.c_str(), now, enrolld_cfg.jwt_max_age,
                                    enrolld_cfg.jwt_clock_skew) != 0)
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

void w_reenroll_answered_reset(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_answered.clear();
}
