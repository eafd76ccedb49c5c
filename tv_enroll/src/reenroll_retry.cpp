// Rotations answered once may be asked for again by their requester: an agent
// loses an answer to a kill, a timeout, a dropped connection or a restart of
// enrolld, and its old secret no longer rotates. Only the request that was
// answered (the same bearer, which still passes against the secret it was made
// with) gets the same credentials again; every other request meets the rotated
// secret, so one secret still serves one rotation. The answers are on disk
// before they go out, so a restart keeps them for the same window.
#include <tv_enroll/reenroll.h>

#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <shared/debug_op.h>
#include <text/hex.hpp>

#include <tv_enroll/answer_log.h>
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
            answer_log_wipe(*text);
        }
    }
};

// One agent's last answered rotation; bounded, the expired ones going first.
constexpr size_t kMaxAnswered = 65536;
std::mutex g_lock;
std::unordered_map<std::string, Answered> g_answered;
AnswerLog g_log(ENROLLD_ANSWERED_ROTATIONS);

std::string digest(const char* bearer)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bearer), strlen(bearer), out);
    return base::utils::hexOf(std::span<const unsigned char>(out));
}

std::string lineOf(const std::string& kid, const Answered& answered)
{
    cJSON* record = cJSON_CreateObject();
    cJSON_AddStringToObject(record, "kid", kid.c_str());
    cJSON_AddStringToObject(record, "bearer", answered.bearerDigest.c_str());
    cJSON_AddNumberToObject(record, "until", static_cast<double>(answered.until));
    cJSON_AddStringToObject(record, "old_secret", answered.oldSecret.c_str());
    cJSON_AddStringToObject(record, "name", answered.name.c_str());
    cJSON_AddStringToObject(record, "ip", answered.address.c_str());
    cJSON_AddStringToObject(record, "key", answered.key.c_str());
    cJSON_AddStringToObject(record, "secret", answered.secret.c_str());
    return answer_log_line(record);
}

// The file rewritten with the answers still inside their window.
void rewriteLocked(time_t now)
{
    std::vector<std::string> lines;
    for (auto it = g_answered.begin(); it != g_answered.end();)
    {
        if (it->second.until < now)
        {
            it = g_answered.erase(it);
            continue;
        }
        lines.push_back(lineOf(it->first, it->second));
        ++it;
    }
    g_log.rewrite(lines);
    for (std::string& line : lines)
    {
        answer_log_wipe(line);
    }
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
    std::unique_lock<std::mutex> lock(g_lock);
    makeRoomLocked(now);
    Answered& answered = g_answered[kid];
    answered.bearerDigest = digest(bearer);
    answered.oldSecret = old_secret;
    answered.name = name;
    answered.address = address;
    answered.key = key;
    answered.secret = secret;
    answered.until = now + enrolld_retry_window();
    std::string line = lineOf(kid, answered);
    const bool appended = g_log.append(line);
    answer_log_wipe(line);
    if (g_log.due(g_answered.size()))
    {
        rewriteLocked(now);
    }
    lock.unlock();
    if (appended)
    {
        g_log.sync();
    }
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
        if (presented.size() != found->second.bearerDigest.size() ||
            CRYPTO_memcmp(presented.data(), found->second.bearerDigest.data(), presented.size()) != 0)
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

void w_reenroll_answered_load(void)
{
    const time_t now = time(nullptr);
    std::lock_guard<std::mutex> lock(g_lock);
    g_answered.clear();
    for (std::string& line : g_log.read())
    {
        cJSON* record = cJSON_Parse(line.c_str());
        answer_log_wipe(line);
        const cJSON* until = cJSON_GetObjectItem(record, "until");
        const std::string kid = answer_log_text(record, "kid");
        // The last answer of an agent wins; a torn or foreign line is no answer.
        if (cJSON_IsNumber(until) && until->valuedouble >= static_cast<double>(now) && !kid.empty())
        {
            Answered& answered = g_answered[kid];
            answered.bearerDigest = answer_log_text(record, "bearer");
            answered.oldSecret = answer_log_text(record, "old_secret");
            answered.name = answer_log_text(record, "name");
            answered.address = answer_log_text(record, "ip");
            answered.key = answer_log_text(record, "key");
            answered.secret = answer_log_text(record, "secret");
            answered.until = static_cast<time_t>(until->valuedouble);
        }
        answer_log_free(record);
    }
    rewriteLocked(now);
}

void w_reenroll_answered_reset(void)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_answered.clear();
}
