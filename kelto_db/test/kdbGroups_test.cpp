// Groups, memberships and hashes through the text protocol.
#include "kdbFixture.hpp"

#include <cjson/cJSON.h>
#include <string>

#include <kelto_db/kdb_global.h>
#include <tv_crypto/sha256_op.h>

namespace
{
// Drives groups and agent memberships through text requests and checks that the group tables, the
// agent's group columns and the membership generation agree. The helpers build the requests: group
// creates a group, set changes memberships in a given mode, and column reads back one field of the
// agent row. Tests usually create the groups and agents first, since they start from a fresh
// database. Results are often read from two sides, the agent row and the group's member list, so a
// change applied to just one of them shows.
class KdbGroups : public KdbHome
{
protected:
    void group(const std::string& name) { ASSERT_EQ(query("global insert-agent-group " + name), "ok"); }

    // The data argument is a raw JSON array, pasted in as it stands. Each call also asks for the
    // syncreq status, which later assertions on group_sync_status rely on.
    std::string set(const std::string& mode, const std::string& data)
    {
        return query("global set-agent-groups {\"mode\":\"" + mode + "\",\"sync_status\":\"syncreq\",\"data\":" + data
                     + "}");
    }

    std::string column(int id, const std::string& name)
    {
        // The alias v gives every column the same answer shape, and the backticks are needed
        // because group is an SQL keyword.
        return query("global sql SELECT `" + name + "` AS v FROM agent WHERE id=" + std::to_string(id));
    }

    std::string generation() { return query("global get-membership-generation"); }
};

TEST_F(KdbGroups, GroupNameRules)
{
    // Length is accepted up to 255 and refused at 256. The dot names are refused only when they
    // are exactly "." or "..", so "..." and ".web" pass.
    const struct
    {
        std::string name;
        int result;
    } cases[] = {{std::string(255, 'a'), 0}, {std::string(256, 'a'), -1}, {".", -1}, {"..", -1},
                 {"...", 0},                 {".web", 0},                  {"a/b", -1}, {"a b", -1}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(kdb_global_validate_group_name(c.name.c_str()), c.result) << c.name;
    }
}

TEST_F(KdbGroups, GroupNameTable)
{
    // One answer per name of the shared table of group names (1: accepted).
    const std::string names[] = {"",    ".",   "..",  "a",   std::string(255, 'a'), std::string(256, 'a'),
                                 "a\\b", "a:b", "a;b", "a=b", "a+b",  "a!b",  "a@b", "a(b)", "a,b", "a b", "a/b",
                                 "\xC3\xA9", "\x7f"};
    std::string answers;
    for (const auto& name : names)
    {
        answers += kdb_global_validate_group_name(name.c_str()) == 0 ? '1' : '0';
    }
    // One digit per name, in order: the ones at the fourth, fifth and seventh places are "a", the
    // 255-letter name and the name with a single backslash. A new name in the table needs its
    // digit at the same place here.
    EXPECT_EQ(answers, "0001101000000000000");
}

TEST_F(KdbGroups, OverrideAppendAndRemoveKeepListAndHashInStep)
{
    group("default");
    group("web");
    group("db");
    insertAgent(1);
    EXPECT_EQ(set("override", "[{\"id\":1,\"name\":\"agent1\",\"groups\":[\"default\",\"web\"]}]"), "ok");
    // Room for 32 characters and the terminator, half of the 64 hex digits of a full SHA-256, so
    // the column is compared with a shortened digest of the comma-joined list.
    char hash[33];
    TV_SHA256_String_sized("default,web", hash, sizeof(hash));
    EXPECT_EQ(column(1, "group"), "ok [{\"v\":\"default,web\"}]");
    EXPECT_EQ(column(1, "group_hash"), std::string("ok [{\"v\":\"") + hash + "\"}]");
    EXPECT_EQ(column(1, "group_sync_status"), "ok [{\"v\":\"syncreq\"}]");

    EXPECT_EQ(set("append", "[{\"id\":1,\"groups\":[\"db\"]}]"), "ok");
    EXPECT_EQ(column(1, "group"), "ok [{\"v\":\"default,web,db\"}]");
    // The agent already has groups, so empty_only changes nothing, yet it still answers ok rather
    // than an error.
    EXPECT_EQ(set("empty_only", "[{\"id\":1,\"groups\":[\"web\"]}]"), "ok");
    EXPECT_EQ(column(1, "group"), "ok [{\"v\":\"default,web,db\"}]");

    // Removing every group does not leave the agent without one: it falls back to default, which
    // was created at the start of the test.
    EXPECT_EQ(set("remove", "[{\"id\":1,\"groups\":[\"default\",\"web\",\"db\"]}]"), "ok");
    EXPECT_EQ(column(1, "group"), "ok [{\"v\":\"default\"}]");
    EXPECT_EQ(query("global select-agent-group 1"), "ok [{\"group\":\"default\"}]");
}

TEST_F(KdbGroups, RefusedOverrideLeavesTheMembershipsAlone)
{
    group("web");
    insertAgent(1);
    ASSERT_EQ(set("override", "[{\"id\":1,\"name\":\"agent1\",\"groups\":[\"web\"]}]"), "ok");
    std::string names;
    for (int i = 0; i < 129; ++i)
    {
        // The comma goes before each name but the first, giving "g0","g1" and so on up to "g128",
        // 129 names in all.
        names += (i ? ",\"g" : "\"g") + std::to_string(i) + "\"";
    }
    EXPECT_EQ(set("override", "[{\"id\":1,\"name\":\"agent1\",\"groups\":[" + names + "]}]"),
              "err An error occurred during the set of the groups");
    EXPECT_EQ(set("override", "[{\"id\":1,\"name\":\"agent1\",\"groups\":[\"bad/name\"]}]"),
              "err An error occurred during the set of the groups");
    // Checked from the group's side and from the agent's own column, because an override replaces
    // the old list and a refusal halfway could have cleared either one.
    EXPECT_EQ(query("global get-group-agents web last_id 0"), "ok [1]");
    EXPECT_EQ(column(1, "group"), "ok [{\"v\":\"web\"}]");
}

TEST_F(KdbGroups, OverrideCreatesAnUnknownAgent)
{
    group("web");
    // Agent 5 was never inserted. The override creates it from the id and name given, and the two
    // columns below show the values it gets without having sent any.
    EXPECT_EQ(set("override", "[{\"id\":5,\"name\":\"newcomer\",\"groups\":[\"web\"]}]"), "ok");
    EXPECT_EQ(column(5, "register_ip"), "ok [{\"v\":\"0.0.0.0\"}]");
    EXPECT_EQ(column(5, "connection_status"), "ok [{\"v\":\"never_connected\"}]");
}

TEST_F(KdbGroups, DeleteGroupMovesMembersToDefault)
{
    group("default");
    group("web");
    insertAgent(1);
    ASSERT_EQ(set("override", "[{\"id\":1,\"name\":\"agent1\",\"groups\":[\"web\"]}]"), "ok");
    EXPECT_EQ(query("global delete-group web"), "ok");
    EXPECT_EQ(column(1, "group"), "ok [{\"v\":\"default\"}]");
    EXPECT_EQ(query("global find-group web"), "ok []");
}

TEST_F(KdbGroups, FailedDeleteGroupIsRolledBack)
{
    group("web");
    insertAgent(1);
    ASSERT_EQ(set("override", "[{\"id\":1,\"name\":\"agent1\",\"groups\":[\"web\"]}]"), "ok");
    // No "default" group: the member cannot be given one, so nothing may change.
    EXPECT_EQ(query("global delete-group web"), "err Error deleting group in global.db.");
    EXPECT_EQ(query("global get-group-agents web last_id 0"), "ok [1]");
    EXPECT_EQ(column(1, "group"), "ok [{\"v\":\"web\"}]");
}

TEST_F(KdbGroups, SyncAgentGroupsAndGlobalHash)
{
    group("web");
    insertAgent(1);
    // With no membership anywhere the agent is still listed, with an empty array, and the global
    // hash is null rather than a digest of nothing.
    EXPECT_EQ(query("global sync-agent-groups-get {\"condition\":\"all\",\"get_global_hash\":true}"),
              "ok [{\"data\":[{\"id\":1,\"name\":\"agent1\",\"groups\":[]}],\"hash\":null}]");
    ASSERT_EQ(set("override", "[{\"id\":1,\"name\":\"agent1\",\"groups\":[\"web\"]}]"), "ok");
    // The agent is selected because the override left it at syncreq. The same request then marks
    // it synced, so the answer shows the groups while the column read afterwards shows the new
    // status.
    const std::string answer =
        query("global sync-agent-groups-get {\"condition\":\"sync_status\",\"set_synced\":true,\"get_global_hash\":true}");
    EXPECT_EQ(answer.rfind("ok [{\"data\":[{\"id\":1,\"name\":\"agent1\",\"groups\":[\"web\"]}],\"hash\":\"", 0), 0u)
        << answer;
    EXPECT_EQ(column(1, "group_sync_status"), "ok [{\"v\":\"synced\"}]");
    // The agent was added at 1600000000, so it is now 10 seconds old, less than the delta of 60,
    // and is left out even though the condition is "all".
    g_fake_now = 1600000010;
    EXPECT_EQ(query("global sync-agent-groups-get {\"condition\":\"all\",\"agent_registration_delta\":60}"),
              "ok [{\"data\":[]}]");
}

TEST_F(KdbGroups, GroupMembersPageOverTheBound)
{
    group("web");
    // The rows are generated inside SQLite, which spares 20000 separate requests. The memberships
    // use group id 1, which relies on web being the first group inserted.
    query("global sql WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x < 20000) "
          "INSERT INTO agent (id, name, date_add) SELECT x, 'a' || x, 1 FROM n");
    query("global sql INSERT INTO belongs (id_agent, id_group, priority) SELECT id, 1, 0 FROM agent");
    const std::string first = query("global get-group-agents web last_id 0");
    // A "due" answer means more members follow, while "ok" marks the last page. The offsets 4 and
    // 3 used for parsing skip these prefixes with their space.
    ASSERT_EQ(first.rfind("due [", 0), 0u) << first.substr(0, 100);
    cJSON* page = cJSON_Parse(first.c_str() + 4);
    // The last id of the first page is the cursor for the second, so this relies on the page being
    // ordered by id. The two sizes must add up to 20000, which a gap or a repeated member would
    // upset.
    const int last = cJSON_GetArrayItem(page, cJSON_GetArraySize(page) - 1)->valueint;
    const int count = cJSON_GetArraySize(page);
    cJSON_Delete(page);
    const std::string second = query("global get-group-agents web last_id " + std::to_string(last));
    ASSERT_EQ(second.rfind("ok [", 0), 0u);
    cJSON* rest = cJSON_Parse(second.c_str() + 3);
    EXPECT_EQ(count + cJSON_GetArraySize(rest), 20000);
    cJSON_Delete(rest);
}

TEST_F(KdbGroups, MembershipGenerationMovesWithEveryGroupChangeAndNoOtherWrite)
{
    const std::string first = generation();
    ASSERT_EQ(first.rfind("ok ", 0), 0u) << first;
    EXPECT_EQ(first.find_first_not_of("0123456789", 3), std::string::npos) << first;
    EXPECT_EQ(generation(), first);
    // The steps share one database and their order matters. The snapshot is taken while both
    // agents exist without any group, and the restore at the end brings back that state after web
    // and agent 2 were deleted. Inserting an agent and recalculating hashes count as moves, but
    // set_synced does not, although it updates a sync status.
    const struct
    {
        std::string request;
        bool moves;
    } steps[] = {
        {"global insert-agent-group default", true},
        {"global insert-agent-group web", true},
        {"global insert-agent {\"id\":1,\"name\":\"a1\",\"date_add\":1}", true},
        {"global insert-agent {\"id\":2,\"name\":\"a2\",\"date_add\":1}", true},
        {"global backup create", false},
        {"global set-agent-groups {\"mode\":\"override\",\"data\":[{\"id\":1,\"name\":\"a1\",\"groups\":[\"web\"]}]}",
         true},
        {"global set-agent-groups {\"mode\":\"append\",\"data\":[{\"id\":2,\"groups\":[\"web\"]}]}", true},
        {"global update-keepalive {\"id\":1,\"connection_status\":\"active\",\"sync_status\":\"synced\"}", false},
        {"global update-agent-data {\"id\":1,\"version\":\"v5.0.0\",\"connection_status\":\"active\"}", false},
        {"global update-connection-status "
         "{\"id\":2,\"connection_status\":\"disconnected\",\"sync_status\":\"synced\",\"status_code\":3}",
         false},
        {"global select-agent-group 1", false},
        {"global sync-agent-groups-get {\"condition\":\"all\",\"set_synced\":true}", false},
        {"global sql SELECT id_agent FROM belongs", false},
        {"global commit", false},
        {"global set-agent-groups {\"mode\":\"remove\",\"data\":[{\"id\":2,\"groups\":[\"web\"]}]}", true},
        {"global sql UPDATE agent SET `group` = 'web' WHERE id = 2", true},
        {"global recalculate-agent-group-hashes", true},
        {"global delete-group web", true},
        {"global delete-agent 2", true},
        {"global backup restore", true},
    };
    std::string before = first;
    for (const auto& step : steps)
    {
        const std::string answer = query(step.request);
        EXPECT_EQ(answer.rfind("ok", 0), 0u) << step.request << ": " << answer;
        const std::string after = generation();
        // Only a difference is required, not an increase. Taking the new value as the next
        // baseline judges each step on its own.
        EXPECT_EQ(after != before, step.moves) << step.request;
        before = after;
    }
    // A read after the move sees the change: agent 2, deleted above, is back from the snapshot.
    EXPECT_EQ(query("global select-agent-group 2"), "ok [{}]");
}
} // namespace
