// Enrollments answered once may be asked for again: under load an answer comes
// late or is lost, or enrolld restarts before it is read, the requester sends
// the same request again, and the name is by then held by the agent it
// created. That requester (the same name, source, credential, address and
// groups), asking within the retry window, is given the same agent again until
// the agent first connects: nothing is written, no id is spent, and an answer
// that did arrive after all stays good. Anyone else, or the same request later
// (another host behind the same address), meets "Duplicate name". The answers
// are on disk before they go out, so a restart keeps them.
#include <tv_enroll/answers/enrollment_retry.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <socket_vocabulary/kdb_vocabulary.h>
#include <shared/debug_op.h>
#include <tv_enroll/keys/agent_record.h>
#include <tv_enroll/answers/answer_log.h>
#include <tv_enroll/basics/paths.h>
#include <tv_enroll/keys/key_table.h>
#include <tv_enroll/answers/local_answer.h>

#include <tv_enroll/answers/answered_store.h>

namespace
{
// The last answered enrollment of a name.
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

// A line: the name, then these.
constexpr AnsweredMember<Answered> kMembers[] = {{"until"},
                                                 {"id", &Answered::id},
                                                 {"source", &Answered::source},
                                                 {"token", &Answered::tokenId},
                                                 {"ip", &Answered::address},
                                                 {"groups", &Answered::groups},
                                                 {"key", &Answered::key},
                                                 {"secret", &Answered::secret}};

AnsweredStore<Answered> g_answered(ENROLLD_ANSWERED_ENROLLMENTS, "name", kMembers);

std::string text(const char* value)
{
    return value ? value : "";
}

// The database's word on the agent: 1 never connected (or not registered yet),
// 0 connected, -1 no answer.
int neverConnected(const std::string& id)
{
    cJSON* info = enrolld_agent_record(id.c_str());
    const cJSON* record = cJSON_GetArrayItem(info, 0);
    const cJSON* status = cJSON_GetObjectItem(record, kdb_vocabulary::members::kConnectionStatus);
    const int never = !cJSON_IsArray(info) ? -1
        : !record || (cJSON_IsString(status) &&
                      strcmp(status->valuestring, kdb_vocabulary::connection_status::kNeverConnected) == 0)
        ? 1
        : 0;
    const cJSON* secret = cJSON_GetObjectItem(record, "reenroll_secret");
    if (cJSON_IsString(secret))
    {
        OPENSSL_cleanse(secret->valuestring, strlen(secret->valuestring));
    }
    cJSON_Delete(info);
    return never;
}

// The requester of an answered agent while the database cannot say whether the
// agent connected since: it is told to try again, as a rotation is, for a
// refusal of its name would be final.
cJSON* putOff(const char* name)
{
    mdebug1("Enrollment of agent '%s' asked again and put off: the database could not be asked whether the agent "
            "it was answered with has connected since.",
            name);
    return local_answer_error_text(9030, "The database is away: the enrollment cannot be confirmed now, ask again");
}
} // namespace

bool enrolld_enrollment_answered(const char* id, const char* name, const char* source, const char* token_id,
                                 const char* address, const char* groups, const char* key, const char* secret)
{
    if (!id || !name || !source || !key)
    {
        return false;
    }
    return g_answered.keep(name, [&](Answered& answered) {
        answered.id = id;
        answered.source = source;
        answered.tokenId = text(token_id);
        answered.address = text(address);
        answered.groups = text(groups);
        answered.key = key;
        answered.secret = text(secret);
    });
}

cJSON* enrolld_enrollment_answer_again(const char* name, const char* source, const char* token_id,
                                       const char* address, const char* groups)
{
    if (!name || !source)
    {
        return nullptr;
    }
    const std::optional<Answered> found = g_answered.find(name, time(nullptr), [&](const Answered& answered) {
        return answered.source == source && answered.tokenId == text(token_id) && answered.address == text(address)
               && answered.groups == text(groups);
    });
    if (!found)
    {
        return nullptr;
    }
    const Answered& answered = *found;
    // Only while the agent is still the one answered.
    enrolld_keys_lock_take();
    const int index = TV_FindKeyById(&enrolld_keys, answered.id.c_str());
    const bool current = index >= 0 && strcmp(enrolld_keys.entries[index]->name, name) == 0 &&
                         enrolld_keys.entries[index]->raw_key &&
                         strcmp(enrolld_keys.entries[index]->raw_key, answered.key.c_str()) == 0;
    enrolld_keys_lock_release();
    const int never = current ? neverConnected(answered.id) : 0;
    if (never == -1)
    {
        return putOff(name);
    }
    if (never == 0)
    {
        // An agent that changed or connected is its requester's no more.
        g_answered.forget(name, [&](const Answered& kept) { return kept.id == answered.id; });
        return nullptr;
    }
    mwarn("Enrollment of agent '%s' (id '%s') answered again: its requester asked once more before it connected.",
          name, answered.id.c_str());
    return local_add_answer(answered.id.c_str(), name, answered.address.c_str(), answered.key.c_str(),
                            answered.secret.empty() ? nullptr : answered.secret.c_str());
}

void enrolld_enrollment_answered_load(void)
{
    g_answered.load();
}
