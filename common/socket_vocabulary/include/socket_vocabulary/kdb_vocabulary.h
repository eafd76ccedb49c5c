// kdb.sock's vocabulary: the global database's command words and what each argument holds.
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
    const char* word; // the command word after "global "
    // The "getstats" object it is counted in: "db", or its own under "tables"; null for
    // the word answered without the database, which is not counted.
    const char* group;
    Durability durability; // when its changes become durable
    bool needs_argument; // true: the word alone, without its argument, is refused
    // The members its JSON argument reads (in each element when the argument is an
    // array); none when the argument is plain words.
    std::span<const char* const> members;
};

inline constexpr const char* kActor = "global";

// The members of the JSON arguments, spelled once: the declarations below list them and
// the daemon's parsers read them by these names.
namespace members
{
inline constexpr const char* kId = "id";
inline constexpr const char* kName = "name";
inline constexpr const char* kIp = "ip";
inline constexpr const char* kRegisterIp = "register_ip";
inline constexpr const char* kInternalKey = "internal_key";
inline constexpr const char* kReenrollSecret = "reenroll_secret";
inline constexpr const char* kGroup = "group";
inline constexpr const char* kGroups = "groups";
inline constexpr const char* kDateAdd = "date_add";
inline constexpr const char* kOsName = "os_name";
inline constexpr const char* kOsVersion = "os_version";
inline constexpr const char* kOsMajor = "os_major";
inline constexpr const char* kOsMinor = "os_minor";
inline constexpr const char* kOsType = "os_type";
inline constexpr const char* kOsPlatform = "os_platform";
inline constexpr const char* kOsArch = "os_arch";
inline constexpr const char* kVersion = "version";
inline constexpr const char* kAgentIp = "agent_ip";
inline constexpr const char* kConnectionStatus = "connection_status";
inline constexpr const char* kSyncStatus = "sync_status";
inline constexpr const char* kStatusCode = "status_code";
inline constexpr const char* kLastKeepalive = "last_keepalive";
inline constexpr const char* kDisconnectionTime = "disconnection_time";
inline constexpr const char* kCondition = "condition";
inline constexpr const char* kLastId = "last_id";
inline constexpr const char* kSetSynced = "set_synced";
inline constexpr const char* kGetGlobalHash = "get_global_hash";
inline constexpr const char* kAgentRegistrationDelta = "agent_registration_delta";
inline constexpr const char* kMode = "mode";
inline constexpr const char* kData = "data";
} // namespace members

// The values of "sync_status": what a worker still owes the master about an agent.
namespace sync_status
{
inline constexpr const char* kSynced = "synced";
inline constexpr const char* kSyncReq = "syncreq";
inline constexpr const char* kSyncReqKeepalive = "syncreq_keepalive";
inline constexpr const char* kSyncReqStatus = "syncreq_status";
} // namespace sync_status

// The values of "connection_status": where an agent stands with the portal.
namespace connection_status
{
inline constexpr const char* kActive = "active";
inline constexpr const char* kPending = "pending";
inline constexpr const char* kDisconnected = "disconnected";
inline constexpr const char* kNeverConnected = "never_connected";
} // namespace connection_status

// Members of kdb.sock's answers that only their readers name (the agent's record is read
// back by the request members above, its "connection_status" among them).
namespace answer_members
{
// A multigroup's row: the hash of its merged files.
inline constexpr const char* kGroupHash = "group_hash";
} // namespace answer_members

namespace detail
{
using namespace members;
inline constexpr const char* kInsertAgent[] = {kId,          kName,           kIp,    kRegisterIp,
                                               kInternalKey, kReenrollSecret, kGroup, kDateAdd};
inline constexpr const char* kUpdateAgentData[] = {kId,      kOsName,  kOsVersion,        kOsMajor,
                                                   kOsMinor, kOsType,  kOsPlatform,       kOsArch,
                                                   kVersion, kAgentIp, kConnectionStatus, kSyncStatus};
inline constexpr const char* kUpdateKeepalive[] = {kId, kConnectionStatus, kSyncStatus};
inline constexpr const char* kSetAgentCredentials[] = {kId, kName, kRegisterIp, kInternalKey, kReenrollSecret};
inline constexpr const char* kUpdateConnectionStatus[] = {kId, kConnectionStatus, kSyncStatus, kStatusCode};
inline constexpr const char* kUpdateStatusCode[] = {kId, kStatusCode, kVersion, kConnectionStatus, kSyncStatus};
inline constexpr const char* kSyncAgentGroupsGet[] = {kCondition, kLastId, kSetSynced, kGetGlobalHash,
                                                      kAgentRegistrationDelta};
// "data" holds the agents, each an "id" and its "groups" (to override, also its "name"
// and "register_ip").
inline constexpr const char* kSetAgentGroups[] = {kMode, kSyncStatus, kData};
// In this order the daemon binds them, each to the parameter of its name.
inline constexpr const char* kSyncAgentInfoSet[] = {kIp,          kName,       kOsArch,        kOsMajor,
                                                    kOsMinor,     kOsName,     kOsType,        kOsPlatform,
                                                    kOsVersion,   kVersion,    kLastKeepalive, kConnectionStatus,
                                                    kDisconnectionTime, kStatusCode, kId};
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

// A word whose request may change the database. A client that sends one again after a
// lost answer puts the same request id after the text's NUL (up to kRequestIdMax bytes of
// kRequestIdDigits): the daemon answers an id it has served from memory instead of running
// it twice. Peers that read the text up to its NUL see no difference.
constexpr bool changes(const Word& word)
{
    return word.durability != Read;
}
inline constexpr std::size_t kRequestIdMax = 64;
inline constexpr std::string_view kRequestIdDigits = "0123456789abcdef-";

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
