#pragma once
// The words of KELTO_KDB_SOCK's global database: "global <word>", for most followed
// by a blank and an argument, either a JSON text or plain words. Each word says what
// its JSON argument may hold, when its changes become durable and where "getstats"
// counts it. The daemon's table and counters and every client's texts read them here.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kdb_vocabulary
{
// When a word's changes become durable.
enum class Durability
{
    Read,
    // Frequent state updates: left in the open transaction for the maintenance commit.
    Batched,
    // Agents, groups, memberships and restores (and free SQL but a SELECT): committed
    // before the answer.
    Durable,
};

struct Word
{
    const char* word;
    // The "getstats" object it is counted in: "db", or its own under "tables"; null for
    // the word answered without the database, which is not counted.
    const char* group;
    Durability durability;
    bool needs_argument;
    // The members its JSON argument reads (in each element when the argument is an
    // array); none when the argument is plain words.
    std::span<const char* const> members;
};

inline constexpr const char* kActor = "global";

namespace detail
{
inline constexpr const char* kInsertAgent[] = {"id",           "name",            "ip",    "register_ip",
                                               "internal_key", "reenroll_secret", "group", "date_add"};
inline constexpr const char* kUpdateAgentData[] = {"id",        "os_name",  "os_version",        "os_major",
                                                   "os_minor",  "os_type",  "os_platform",       "os_arch",
                                                   "version",   "agent_ip", "connection_status", "sync_status"};
inline constexpr const char* kUpdateKeepalive[] = {"id", "connection_status", "sync_status"};
inline constexpr const char* kSetAgentCredentials[] = {"id", "name", "register_ip", "internal_key", "reenroll_secret"};
inline constexpr const char* kUpdateConnectionStatus[] = {"id", "connection_status", "sync_status", "status_code"};
inline constexpr const char* kUpdateStatusCode[] = {"id", "status_code", "version", "connection_status",
                                                    "sync_status"};
inline constexpr const char* kSyncAgentGroupsGet[] = {"condition", "last_id", "set_synced", "get_global_hash",
                                                      "agent_registration_delta"};
// "data" holds the agents, each an "id" and its "groups".
inline constexpr const char* kSetAgentGroups[] = {"mode", "sync_status", "data"};
inline constexpr const char* kSyncAgentInfoSet[] = {"ip",          "name",           "os_arch",
                                                    "os_major",    "os_minor",       "os_name",
                                                    "os_type",     "os_platform",    "os_version",
                                                    "version",     "last_keepalive", "connection_status",
                                                    "disconnection_time", "status_code", "id"};
} // namespace detail

using enum Durability;

inline constexpr Word kBackup {"backup", "db", Durable, true, {}};
inline constexpr Word kSql {"sql", "db", Durable, true, {}};
inline constexpr Word kCommit {"commit", "db", Read, false, {}};
inline constexpr Word kDeleteAgent {"delete-agent", "agent", Durable, true, {}};
inline constexpr Word kDisconnectAgents {"disconnect-agents", "agent", Batched, true, {}};
inline constexpr Word kGetAgentInfo {"get-agent-info", "agent", Read, true, {}};
inline constexpr Word kGetAgentsByConnectionStatus {"get-agents-by-connection-status", "agent", Read, true, {}};
inline constexpr Word kGetAllAgents {"get-all-agents", "agent", Read, true, {}};
inline constexpr Word kGetDistinctGroups {"get-distinct-groups", "agent", Read, false, {}};
inline constexpr Word kRecalculateAgentGroupHashes {"recalculate-agent-group-hashes", "agent", Durable, false, {}};
inline constexpr Word kInsertAgent {"insert-agent", "agent", Durable, true, detail::kInsertAgent};
inline constexpr Word kSelectAgentGroup {"select-agent-group", "agent", Read, true, {}};
inline constexpr Word kSetAgentGroups {"set-agent-groups", "agent", Durable, true, detail::kSetAgentGroups};
inline constexpr Word kSyncAgentGroupsGet {"sync-agent-groups-get", "agent", Batched, true,
                                           detail::kSyncAgentGroupsGet};
inline constexpr Word kSyncAgentInfoGet {"sync-agent-info-get", "agent", Batched, false, {}};
inline constexpr Word kSyncAgentInfoSet {"sync-agent-info-set", "agent", Durable, true, detail::kSyncAgentInfoSet};
inline constexpr Word kUpdateAgentData {"update-agent-data", "agent", Batched, true, detail::kUpdateAgentData};
inline constexpr Word kUpdateConnectionStatus {"update-connection-status", "agent", Batched, true,
                                               detail::kUpdateConnectionStatus};
inline constexpr Word kUpdateStatusCode {"update-status-code", "agent", Batched, true, detail::kUpdateStatusCode};
inline constexpr Word kUpdateKeepalive {"update-keepalive", "agent", Batched, true, detail::kUpdateKeepalive};
inline constexpr Word kSetAgentCredentials {"set-agent-credentials", "agent", Durable, true,
                                            detail::kSetAgentCredentials};
inline constexpr Word kGetGroupAgents {"get-group-agents", "belongs", Read, true, {}};
inline constexpr Word kDeleteGroup {"delete-group", "group", Durable, true, {}};
inline constexpr Word kFindGroup {"find-group", "group", Read, true, {}};
inline constexpr Word kInsertAgentGroup {"insert-agent-group", "group", Durable, true, {}};
inline constexpr Word kSelectGroups {"select-groups", "group", Read, false, {}};
// Asked by every client about once a second: answered without the database and its lock.
inline constexpr Word kGetMembershipGeneration {"get-membership-generation", nullptr, Read, false, {}};

// Every word, in the order "getstats" reports them.
inline constexpr std::array kWords = {&kBackup,
                                      &kSql,
                                      &kCommit,
                                      &kDeleteAgent,
                                      &kDisconnectAgents,
                                      &kGetAgentInfo,
                                      &kGetAgentsByConnectionStatus,
                                      &kGetAllAgents,
                                      &kGetDistinctGroups,
                                      &kRecalculateAgentGroupHashes,
                                      &kInsertAgent,
                                      &kSelectAgentGroup,
                                      &kSetAgentGroups,
                                      &kSyncAgentGroupsGet,
                                      &kSyncAgentInfoGet,
                                      &kSyncAgentInfoSet,
                                      &kUpdateAgentData,
                                      &kUpdateConnectionStatus,
                                      &kUpdateStatusCode,
                                      &kUpdateKeepalive,
                                      &kSetAgentCredentials,
                                      &kGetGroupAgents,
                                      &kDeleteGroup,
                                      &kFindGroup,
                                      &kInsertAgentGroup,
                                      &kSelectGroups,
                                      &kGetMembershipGeneration};

// The word's place in kWords. By its text, which is unique: GCC's sanitizers refuse
// comparing the addresses of two constants in a constant expression.
constexpr std::size_t indexOf(const Word& word)
{
    std::size_t index = 0;
    while (index < kWords.size() && std::string_view(kWords[index]->word) != word.word)
    {
        ++index;
    }
    return index;
}

// The declared word spelled text, or null.
constexpr const Word* find(std::string_view text)
{
    for (const Word* word : kWords)
    {
        if (text == word->word)
        {
            return word;
        }
    }
    return nullptr;
}

// "global <word>".
inline std::string request(const Word& word)
{
    return std::string(kActor) + " " + word.word;
}

// "global <word> <argument>", made in one buffer: the argument may be a secret the
// caller wipes, and no other copy of it is left behind.
inline std::string request(const Word& word, std::string_view argument)
{
    std::string text = request(word);
    text.reserve(text.size() + 1 + argument.size());
    text += ' ';
    text += argument;
    return text;
}
} // namespace kdb_vocabulary
