// Enrollments answered once may be asked for again: under load an answer comes
// late or is lost, the requester sends the same request again, and the name is
// by then held by the agent it created. That requester (the same name, source,
// credential, address and groups) is given the same agent again, until the
// agent first connects: nothing is written, no id is spent, and an answer that
// did arrive after all stays good. Anyone else meets "Duplicate name".
#include <tv_enroll/enrollment_retry.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <daemon_clients/keltodb_queries_op.h>
#include <shared/debug_op.h>
#include <tv_enroll/key_table.h>
#include <tv_enroll/local_answer.h>

namespace
{
struct Answered
{
    std::string id;
    std::string source;
    std::string tokenId;
    std::string address;
    std::string groups;
    std::string key;
    std::string secret;

    ~Answered()
    {
        OPENSSL_cleanse(key.data(), key.size());
        OPENSSL_cleanse(secret.data(), secret.size());
    }
};

// The last answered enrollment of each name, bounded.
constexpr size_t kMaxAnswered = 65536;
std::mutex g_lock;
std::unordered_map<std::string, Answered> g_answered;

std::string text(const char* value)
{
    return value ? value : "";
}

void forget(const char* name, const std::string& id)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const auto found = g_answered.find(name);
    if (found != g_answered.end() && found->second.id == id)
    {
        g_answered.erase(found);
    }
}

// The database's word on the agent: 1 never connected, 0 connected, -1 no answer.
int neverConnected(const std::string& id)
{
    cJSON* info = kdb_get_agent_info(atoi(id.c_str()), nullptr);
    const cJSON* status = cJSON_GetObjectItem(cJSON_GetArrayItem(info, 0), "connection_status");
    const int never = !cJSON_IsString(status) ? -1 : strcmp(status->valuestring, "never_connected") == 0 ? 1 : 0;
    const cJSON* secret = cJSON_GetObjectItem(cJSON_GetArrayItem(info, 0), "reenroll_secret");
    if (cJSON_IsString(secret))
    {
        OPENSSL_cleanse(secret->valuestring, strlen(secret->valuestring));
    }
    cJSON_Delete(info);
    return never;
}
} // namespace

void enrolld_enrollment_answered(const char* id, const char* name, const char* source, const char* token_id,
                                 const char* address, const char* groups, const char* key, const char* secret)
{
    if (!id || !name || !source || !key)
    {
        return;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_answered.size() >= kMaxAnswered && g_answered.find(name) == g_answered.end())
    {
        g_answered.erase(g_answered.begin());
    }
    Answered& answered = g_answered[name];
    answered.id = id;
    answered.source = source;
    answered.tokenId = text(token_id);
    answered.address = text(address);
    answered.groups = text(groups);
    answered.key = key;
    answered.secret = text(secret);
}

cJSON* enrolld_enrollment_answer_again(const char* name, const char* source, const char* token_id,
                                       const char* address, const char* groups)
{
    if (!name || !source)
    {
        return nullptr;
    }
    Answered answered;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        const auto found = g_answered.find(name);
        if (found == g_answered.end() || found->second.source != source || found->second.tokenId != text(token_id) ||
            found->second.address != text(address) || found->second.groups != text(groups))
        {
            return nullptr;
        }
        answered = found->second;
    }
    // Only while the agent is still the one answered.
    enrolld_keys_lock_take();
    const int index = TV_FindKeyById(&enrolld_keys, answered.id.c_str());
    const bool current = index >= 0 && strcmp(enrolld_keys.entries[index]->name, name) == 0 &&
                         enrolld_keys.entries[index]->raw_key &&
                         strcmp(enrolld_keys.entries[index]->raw_key, answered.key.c_str()) == 0;
    enrolld_keys_lock_release();
    const int never = current ? neverConnected(answered.id) : 0;
    if (never != 1)
    {
        // An agent that changed or connected is its requester's no more.
        if (never == 0)
        {
            forget(name, answered.id);
        }
        return nullptr;
    }
    minfo("Enrollment of agent '%s' (id '%s') answered again: its requester asked once more before it connected.",
          name, answered.id.c_str());
    return local_add_answer(answered.id.c_str(), name, answered.address.c_str(), answered.key.c_str(),
                            answered.secret.empty() ? nullptr : answered.secret.c_str());
}
