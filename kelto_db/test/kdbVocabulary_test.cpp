// The daemon held to kdb.sock's declared vocabulary: every declared word served, what
// it needs refused without it, each counted where "getstats" is declared to report it,
// and the members of its JSON argument read by their declared names.
#include "kdbFixture.hpp"

#include <cjson/cJSON.h>
#include <socket_vocabulary/kdb_vocabulary.h>

#include <set>

namespace
{
using namespace kdb_vocabulary;

// Holds the declared table kWords against what the daemon does, so that a word or member changed
// on one side alone fails here. counters() flattens the per-word statistics into "group word"
// pairs, which are compared as a whole with a list built from kWords. The member test sends full
// JSON arguments from kMemberCases and reads the stored values back with SQL under the members'
// own names. Counts build up from request to request, so the test that expects exact values resets
// them before each word.
class KdbVocabulary : public KdbHome
{
protected:
    // The counters of "getstats", word by word as the daemon reports them: "group word".
    static std::vector<std::pair<std::string, int>> counters()
    {
        // A vector keeps the order, so a comparison with the list built from kWords also fails
        // when the report lists the same words in another order.
        std::vector<std::pair<std::string, int>> found;
        cJSON* state = kdb_create_state_json();
        const cJSON* global = cJSON_GetObjectItem(
            cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(state, "metrics"), "queries"),
                                "received_breakdown"),
            "global_breakdown");
        // The "db" group stands beside "tables" in the report, not inside it, so it is read first
        // and given its prefix by hand.
        const cJSON* db = cJSON_GetObjectItem(global, "db");
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, db)
        {
            found.emplace_back(std::string("db ") + item->string, item->valueint);
        }
        const cJSON* group = nullptr;
        // cJSON_ArrayForEach walks the members of an object too; the key of the group is then in
        // group->string.
        cJSON_ArrayForEach(group, cJSON_GetObjectItem(global, "tables"))
        {
            cJSON_ArrayForEach(item, group)
            {
                found.emplace_back(std::string(group->string) + " " + item->string, item->valueint);
            }
        }
        // The names were copied into std::string above, so the result does not point into the tree
        // that is freed here.
        cJSON_Delete(state);
        return found;
    }
};

TEST_F(KdbVocabulary, EveryDeclaredWordIsServedAndCountedWhereDeclared)
{
    std::vector<std::pair<std::string, int>> expected;
    for (const Word* word : kWords)
    {
        // A word without a group has no counter of its own and is left out of the expected list.
        if (word->group)
        {
            expected.emplace_back(std::string(word->group) + " " + word->word, 0);
        }
    }
    // Words that were never requested must already be listed with 0, not appear at their first
    // use.
    EXPECT_EQ(counters(), expected);

    for (const Word* word : kWords)
    {
        // Without the reset the counts of earlier words would still stand, and the list with a
        // single 1 below would not match.
        TEST_kdb_state_reset();
        // Sent without an argument, so that a word that needs one is refused and the others run.
        const std::string answer = query(request(*word));
        if (!word->group)
        {
            EXPECT_EQ(answer.rfind("ok ", 0), 0u) << word->word << ": " << answer;
            EXPECT_EQ(counters(), expected) << word->word;
            continue;
        }
        // Counted even when refused for want of its argument.
        const bool refused = answer == "err Invalid DB query syntax, near '" + std::string(word->word) + "'";
        // Compared both ways: a word declared to need an argument must be refused with this exact
        // text, and a word declared to work without one must not be.
        EXPECT_EQ(refused, word->needs_argument) << word->word << ": " << answer;
        auto counted = expected;
        for (auto& [name, count] : counted)
        {
            // The word just sent gets 1 and the rest 0. Comparing the full list also catches a
            // request counted under a second word or in the wrong group.
            count = name == std::string(word->group) + " " + word->word ? 1 : 0;
        }
        EXPECT_EQ(counters(), counted) << word->word;
    }
}

TEST_F(KdbVocabulary, AnUndeclaredWordIsRefusedAndCountedNowhere)
{
    const auto before = counters();
    // An unknown word, a declared word with one letter more, a declared word in the wrong case,
    // and no word at all: a match by prefix or without regard to case would let some of these
    // through.
    for (const char* text : {"global no-such-word 1", "global insert-agentx {}", "global Commit", "global "})
    {
        EXPECT_EQ(query(text).rfind("err Invalid DB query syntax, near '", 0), 0u) << text;
    }
    EXPECT_EQ(counters(), before);
}

// A request that carries every declared member of its word, each member read: its value
// stored, shown by a query that names the columns as the members, or a bad value in it
// refused.
struct MemberCase
{
    const Word* word;
    // The agent it works on, inserted first (0: none).
    int agent;
    // A request answered ok before it (empty: none).
    std::string before;
    // The JSON text sent after the word. It must carry exactly the declared members, which the
    // test checks before sending it.
    std::string argument;
    // Shows the argument (its first element if an array) but the refused members; empty
    // when every member is refused.
    std::string readback;
    // A member's name and the bad value, as JSON text, that takes its place for one request.
    std::vector<std::pair<std::string, std::string>> refused;
};

// Where a column is not called like its member, the query renames it, as in "ip AS agent_ip",
// because the row is compared with the argument key by key. The values differ from row to row, so
// a value stored in the wrong column shows up.
const MemberCase kMemberCases[] = {
    {&kInsertAgent, 0, "",
     R"({"id":41,"name":"n41","ip":"10.0.0.41","register_ip":"any","internal_key":"k41",)"
     R"("reenroll_secret":"s41","group":"g41","date_add":1600000041})",
     "SELECT id, name, ip, register_ip, internal_key, reenroll_secret, `group`, date_add FROM agent WHERE id = 41",
     {}},
    {&kUpdateAgentData, 2, "",
     R"({"id":2,"os_name":"on2","os_version":"ov2","os_major":"12","os_minor":"13","os_type":"ot2",)"
     R"("os_platform":"op2","os_arch":"oa2","version":"v4.2","agent_ip":"10.0.0.2",)"
     R"("connection_status":"active","sync_status":"syncreq"})",
     "SELECT id, os_name, os_version, os_major, os_minor, os_type, os_platform, os_arch, version, ip AS agent_ip, "
     "connection_status, sync_status FROM agent WHERE id = 2",
     {}},
    {&kUpdateKeepalive, 3, "", R"({"id":3,"connection_status":"active","sync_status":"syncreq_keepalive"})",
     "SELECT id, connection_status, sync_status FROM agent WHERE id = 3", {}},
    {&kSetAgentCredentials, 4, "",
     R"({"id":4,"name":"n4","register_ip":"10.0.0.4","internal_key":"k4","reenroll_secret":"s4"})",
     "SELECT id, name, register_ip, internal_key, reenroll_secret FROM agent WHERE id = 4", {}},
    {&kUpdateConnectionStatus, 5, "",
     R"({"id":5,"connection_status":"disconnected","sync_status":"syncreq_status","status_code":15})",
     "SELECT id, connection_status, sync_status, status_code FROM agent WHERE id = 5", {}},
    {&kUpdateStatusCode, 6, "",
     R"({"id":6,"status_code":16,"version":"v4.6","connection_status":"pending","sync_status":"syncreq"})",
     "SELECT id, status_code, version, connection_status, sync_status FROM agent WHERE id = 6", {}},
    {&kSyncAgentGroupsGet, 0, "",
     R"({"condition":"all","last_id":0,"set_synced":true,"get_global_hash":true,"agent_registration_delta":0})",
     "",
     {{"condition", "1"},
      {"last_id", "-1"},
      {"set_synced", "1"},
      {"get_global_hash", "\"yes\""},
      {"agent_registration_delta", "-1"}}},
    // The row is there only once agent 7 belongs to g7.
    {&kSetAgentGroups, 7, request(kInsertAgentGroup, "g7"), R"({"mode":"override","sync_status":"syncreq","data":[{"id":7,"groups":["g7"]}]})",
     "SELECT a.group_sync_status AS sync_status FROM agent a JOIN belongs b ON b.id_agent = a.id "
     "JOIN `group` g ON g.id = b.id_group WHERE a.id = 7 AND g.name = 'g7'",
     {{"mode", "\"nope\""}, {"data", "{}"}}},
    {&kSyncAgentInfoSet, 8, "",
     R"([{"ip":"10.0.0.8","name":"n8","os_arch":"oa8","os_major":"18","os_minor":"19","os_name":"on8",)"
     R"("os_type":"ot8","os_platform":"op8","os_version":"ov8","version":"v4.8","last_keepalive":1700000008,)"
     R"("connection_status":"active","disconnection_time":1700000018,"status_code":28,"id":8}])",
     "SELECT ip, name, os_arch, os_major, os_minor, os_name, os_type, os_platform, os_version, version, "
     "last_keepalive, connection_status, disconnection_time, status_code, id FROM agent WHERE id = 8",
     {}},
};

// Owns a parsed tree and frees it at the end of the scope, also when an ASSERT leaves the test
// early. Text that does not parse leaves root null. Copying is off because two owners would free
// the same tree twice.
struct Json
{
    cJSON* root;
    explicit Json(const std::string& text)
        : root(cJSON_Parse(text.c_str()))
    {
    }
    ~Json() { cJSON_Delete(root); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
};

// The object whose members are read: the argument, or its first element.
cJSON* agentOf(const Json& argument)
{
    // The result still belongs to argument and must not be freed or used after it.
    return cJSON_IsArray(argument.root) ? cJSON_GetArrayItem(argument.root, 0) : argument.root;
}

TEST_F(KdbVocabulary, EveryDeclaredMemberIsReadByItsName)
{
    // Words are told apart by address, so the cases have to point at the same objects that kWords
    // lists.
    std::set<const Word*> covered;
    for (const MemberCase& entry : kMemberCases)
    {
        SCOPED_TRACE(entry.word->word);
        covered.insert(entry.word);
        const Json argument(entry.argument);
        ASSERT_NE(argument.root, nullptr);
        std::set<std::string> carried;
        const cJSON* member = nullptr;
        cJSON_ArrayForEach(member, agentOf(argument))
        {
            carried.insert(member->string);
        }
        // Equal sets mean that a declared member missing from the argument fails just as an
        // undeclared one in it does.
        EXPECT_EQ(carried, std::set<std::string>(entry.word->members.begin(), entry.word->members.end()));

        if (entry.agent != 0)
        {
            insertAgent(entry.agent);
        }
        if (!entry.before.empty())
        {
            ASSERT_EQ(query(entry.before), "ok");
        }
        // The bad values go first, on a fresh parse each time, so that exactly one member is wrong
        // in a request and a refusal can be put down to it.
        for (const auto& [name, bad] : entry.refused)
        {
            const Json changed(entry.argument);
            // The tree takes over the newly parsed value and frees the one it replaces, so neither
            // needs freeing here.
            cJSON_ReplaceItemInObjectCaseSensitive(agentOf(changed), name.c_str(), cJSON_Parse(bad.c_str()));
            char* text = cJSON_PrintUnformatted(changed.root);
            EXPECT_EQ(query(request(*entry.word, text)).rfind("err ", 0), 0u) << name << " " << bad;
            free(text);
        }
        const std::string answer = query(request(*entry.word, entry.argument));
        // Matches "ok" without a space, as some words answer the bare word and others add data.
        EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer;
        if (entry.readback.empty())
        {
            // With nothing to read back, a refusal is the sole proof that a member is read, so
            // there must be one for every member.
            EXPECT_EQ(entry.refused.size(), carried.size());
            continue;
        }
        const std::string shown = query(request(kSql, entry.readback));
        ASSERT_EQ(shown.rfind("ok ", 0), 0u) << shown;
        const Json rows(shown.substr(3));
        // A deep copy, because members are deleted from it while argument keeps its own tree.
        cJSON* expected = cJSON_Duplicate(agentOf(argument), true);
        for (const auto& [name, bad] : entry.refused)
        {
            // What was proved by refusal is not in the readback. For set-agent-groups, mode and
            // data go, and {"sync_status":"syncreq"} is left to compare with the row.
            cJSON_DeleteItemFromObjectCaseSensitive(expected, name.c_str());
        }
        // The compare ignores the order of members but not their number, so a missing or extra
        // column fails. An empty result fails as well, since there is no first row.
        EXPECT_TRUE(cJSON_Compare(cJSON_GetArrayItem(rows.root, 0), expected, true)) << shown;
        cJSON_Delete(expected);
    }
    for (const Word* word : kWords)
    {
        // A word with members must have a case above and a word without must have none, so
        // declaring a new word with members fails here until a case is added.
        EXPECT_EQ(covered.count(word), word->members.empty() ? 0u : 1u) << word->word;
    }
}

} // namespace
