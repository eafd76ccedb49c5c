// Enrollments answered once may be asked for again: under load an answer comes
// late or is lost, or enrolld restarts before it is read, the requester sends
// the same request again, and the name is by then held by the agent it
// created. That requester (the same name, source, credential, address and
// groups), asking within the retry window, is given the same agent again until
// the agent first connects: nothing is written, no id is spent, and an answer
// that did arrive after all stays good. Anyone else, or the same request later
// (another host behind the same address), meets "Duplicate name". The answers
// are on disk before they go out, so a restart keeps them.
#include <tv_enroll/enrollment_retry.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <daemon_clients/keltodb_queries_op.h>
#include <kelto_paths/kdb_vocabulary.h>
#include <shared/debug_op.h>
#include <tv_enroll/answer_log.h>
#include <tv_enroll/enrolld.h>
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
    time_t until = 0;

    ~Answered()
    {
        answer_log_wipe(key);
        answer_log_wipe(secret);
    }
};

// The last answered enrollment of each name, bounded.
constexpr size_t kMaxAnswered = 65536;
std::mutex g_lock;
std::unordered_map<std::string, Answered> g_answered;
AnswerLog g_log(ENROLLD_ANSWERED_ENROLLMENTS);

std::string text(const char* value)
{
    return value ? value : "";
}

std::string lineOf(const std::string& name, const Answered& answered)
{
    cJSON* record = cJSON_CreateObject();
    cJSON_AddStringToObject(record, "name", name.c_str());
    cJSON_AddNumberToObject(record, "until", static_cast<double>(answered.until));
    for (const auto& [member, value] : {std::pair {"id", &answered.id},
                                        {"source", &answered.source},
                                        {"token", &answered.tokenId},
                                        {"ip", &answered.address},
                                        {"groups", &answered.groups},
                                        {"key", &answered.key},
                                        {"secret", &answered.secret}})
    {
        cJSON_AddStringToObject(record, member, value->c_str());
    }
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
    const int never = !cJSON_IsString(status)
        ? -1
        : strcmp(status->valuestring, kdb_vocabulary::connection_status::kNeverConnected) == 0 ? 1 : 0;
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
    const time_t now = time(nullptr);
    std::unique_lock<std::mutex> lock(g_lock);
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
    answered.until = now + enrolld_retry_window();
    std::string line = lineOf(name, answered);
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
        if (found->second.until < time(nullptr))
        {
            g_answered.erase(found);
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
    mwarn("Enrollment of agent '%s' (id '%s') answered again: its requester asked once more before it connected.",
          name, answered.id.c_str());
    return local_add_answer(answered.id.c_str(), name, answered.address.c_str(), answered.key.c_str(),
                            answered.secret.empty() ? nullptr : answered.secret.c_str());
}

void enrolld_enrollment_answered_load(void)
{
    const time_t now = time(nullptr);
    std::lock_guard<std::mutex> lock(g_lock);
    g_answered.clear();
    for (std::string& line : g_log.read())
    {
        cJSON* record = cJSON_Parse(line.c_str());
        answer_log_wipe(line);
        const cJSON* until = cJSON_GetObjectItem(record, "until");
        const std::string name = answer_log_text(record, "name");
        // The last answer of a name wins; a torn or foreign line is no answer.
        if (cJSON_IsNumber(until) && until->valuedouble >= static_cast<double>(now) && !name.empty())
        {
            Answered& answered = g_answered[name];
            answered.id = answer_log_text(record, "id");
            answered.source = answer_log_text(record, "source");
            answered.tokenId = answer_log_text(record, "token");
            answered.address = answer_log_text(record, "ip");
            answered.groups = answer_log_text(record, "groups");
            answered.key = answer_log_text(record, "key");
            answered.secret = answer_log_text(record, "secret");
            answered.until = static_cast<time_t>(until->valuedouble);
        }
        answer_log_free(record);
    }
    rewriteLocked(now);
}
