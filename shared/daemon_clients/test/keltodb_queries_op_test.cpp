// Tests of the typed queries: texts in the declared vocabulary, refusals before sending,
// agent data, answers other than ok, paged lists, groups, registration dates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <daemon_clients/keltodb_queries_op.h>
#include <shared/agent_op.h>
#include <shared/rbtree_op.h>

#include <daemon_clients/keltodb_op.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <testkit/fakeKeltoDb.hpp>
#include <testkit/socketVocabulary.hpp>
#include <testkit/tempHome.hpp>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace
{
using kdb_vocabulary::request;
namespace words = kdb_vocabulary;

// Every text sent is one of the declared vocabulary.
void expectDeclared(const std::vector<std::string>& queries)
{
    // kdbUndeclared gives an empty string for a declared text, so a failure prints what it
    // returned instead.
    for (const std::string& query : queries)
    {
        EXPECT_EQ(testkit::kdbUndeclared(query), "");
    }
}

// Copies a list up to and including its -1 end mark, then frees it. A null pointer gives an empty
// vector, so a missing list differs from an empty one, which would give just -1.
std::vector<int> ids(int* array)
{
    std::vector<int> out;
    for (int* p = array; p != nullptr; ++p)
    {
        out.push_back(*p);
        if (*p == -1)
        {
            break;
        }
    }
    free(array);
    return out;
}

class KdbQueries : public testkit::TempHomeTest
{
};

// Calls each function once and compares the exact text it sent, in the order of the calls. The
// daemon accepts everything, so the return values show only that an ok answer becomes 0.
TEST_F(KdbQueries, QueryTexts)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, [](const std::string&) { return std::string("ok "); });
    int sock = -1;
    char* groups[] = {const_cast<char*>("default"), const_cast<char*>("web"), nullptr};
    // Taken before the insert, so that the time stamp it sends can be bounded from both sides.
    const time_t before = time(nullptr);
    // The two null arguments leave no key in the JSON, and the 0 for the date is replaced by the
    // current time, as the checks on date_add show.
    EXPECT_EQ(kdb_insert_agent(5, "web01", nullptr, "any", "k3y", nullptr, "default", 0, &sock), 0);
    EXPECT_EQ(kdb_update_agent_status_code(5, 2, "5.0.0", "synced", &sock), 0);
    // The comma list "default,web" is sent as a JSON array, the same one the null-terminated
    // pointer list below produces. The null sync status drops its key, while "syncreq" in the next
    // call is sent.
    EXPECT_EQ(kdb_set_agent_groups_csv(5, "default,web", "override", nullptr, &sock), 0);
    EXPECT_EQ(kdb_set_agent_groups(5, groups, "append", "syncreq", &sock), 0);
    EXPECT_EQ(kdb_update_agent_keepalive(5, "active", "synced", &sock), 0);
    EXPECT_EQ(kdb_update_agent_connection_status(5, "disconnected", "synced", &sock, 1), 0);
    EXPECT_EQ(kdb_set_agent_credentials(5, "web01", "any", "k3y", "s", &sock), 0);
    EXPECT_EQ(kdb_remove_agent(5, &sock), 0);
    EXPECT_EQ(kdb_insert_group("web", &sock), 0);
    EXPECT_EQ(kdb_remove_group_db("web", nullptr), 0); // private connection
    EXPECT_EQ(kdb_commit_global(&sock), 0);
    const auto queries = daemon.queries();
    // The checks below index up to queries[10], so a wrong count has to stop the test here.
    ASSERT_EQ(queries.size(), 11U);
    expectDeclared(queries);
    const std::string insert = request(words::kInsertAgent, "{\"id\":5,\"name\":\"web01\",\"register_ip\":\"any\","
                                                            "\"internal_key\":\"k3y\",\"group\":\"default\",\"date_add\":");
    ASSERT_THAT(queries[0], StartsWith(insert));
    // What follows the prefix is the number and the closing brace; stol stops at the brace. The
    // ASSERT above guarantees that the text is at least as long as the prefix.
    const long added = std::stol(queries[0].substr(insert.size()));
    EXPECT_GE(added, before);
    EXPECT_LE(added, time(nullptr));
    // The version is given as "5.0.0" and sent as "Kelto 5.0.0".
    EXPECT_EQ(queries[1],
              request(words::kUpdateStatusCode,
                      "{\"id\":5,\"status_code\":2,\"version\":\"Kelto 5.0.0\",\"sync_status\":\"synced\"}"));
    EXPECT_EQ(queries[2],
              request(words::kSetAgentGroups,
                      "{\"mode\":\"override\",\"data\":[{\"id\":5,\"groups\":[\"default\",\"web\"]}]}"));
    EXPECT_EQ(queries[3], request(words::kSetAgentGroups, "{\"mode\":\"append\",\"sync_status\":\"syncreq\",\"data\":[{"
                                                          "\"id\":5,\"groups\":[\"default\",\"web\"]}]}"));
    EXPECT_EQ(queries[4], request(words::kUpdateKeepalive,
                                  "{\"id\":5,\"connection_status\":\"active\",\"sync_status\":\"synced\"}"));
    EXPECT_EQ(queries[5], request(words::kUpdateConnectionStatus, "{\"id\":5,\"connection_status\":\"disconnected\","
                                                                  "\"sync_status\":\"synced\",\"status_code\":1}"));
    EXPECT_EQ(queries[6], request(words::kSetAgentCredentials, "{\"id\":5,\"name\":\"web01\",\"register_ip\":\"any\","
                                                               "\"internal_key\":\"k3y\",\"reenroll_secret\":\"s\"}"));
    EXPECT_EQ(queries[7], request(words::kDeleteAgent, "5"));
    EXPECT_EQ(queries[8], request(words::kInsertAgentGroup, "web"));
    EXPECT_EQ(queries[9], request(words::kDeleteGroup, "web"));
    EXPECT_EQ(queries[10], request(words::kCommit));
    kdbc_close(&sock);
}

TEST_F(KdbQueries, RefusedBeforeSending)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, [](const std::string&) { return std::string("ok "); });
    int sock = -1;
    // A cut query would be another command: not sent at all.
    const std::string longName(2100, 'g');
    // The overlong value stands in the connection status, so the text built from it is refused as
    // a whole, not shortened.
    EXPECT_EQ(kdb_update_agent_keepalive(1, longName.c_str(), "synced", &sock), -1);
    // A comma separates groups in the list form, and group names are also directory names, which
    // rules out ".", ".." and a slash. Spaces, line breaks, a star and the empty name are refused
    // as well.
    for (const char* name : {"a,b", "..", ".", "a b", "x/y", "", "x\ny", "a*b"})
    {
        EXPECT_EQ(kdb_insert_group(name, &sock), -1) << name;
        EXPECT_EQ(kdb_find_group(name, &sock), -1) << name;
    }
    // One bad name refuses the whole list: "web" is valid and comes first, yet nothing is sent for
    // it.
    char* groups[] = {const_cast<char*>("web"), const_cast<char*>("db,x"), nullptr};
    EXPECT_EQ(kdb_set_agent_groups(1, groups, "override", nullptr, &sock), -1);
    EXPECT_EQ(kdb_set_agent_groups(1, nullptr, "override", nullptr, &sock), -1);
    // This is the decisive check. kdb_find_group also returns -1 for a group that is not in the
    // table, so the return value alone would not show that the query stayed unsent.
    EXPECT_THAT(daemon.queries(), IsEmpty());
    kdbc_close(&sock);
}

TEST_F(KdbQueries, AgentDataFromTheAgentRecord)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, [](const std::string&) { return std::string("ok "); });
    // The fields point at string literals, so neither structure may be passed to anything that
    // frees or changes its strings.
    agent_os_data_t os {};
    os.os_name = const_cast<char*>("Ubuntu");
    os.os_version = const_cast<char*>("22.04");
    os.os_major = const_cast<char*>("22");
    os.os_minor = const_cast<char*>("04");
    os.os_platform = const_cast<char*>("ubuntu");
    os.os_arch = const_cast<char*>("x86_64");
    agent_info_data_t info {};
    info.id = 7;
    info.version = const_cast<char*>("v4.8.0");
    info.connection_status = const_cast<char*>("active");
    info.sync_status = const_cast<char*>("synced");
    // The same record is sent twice, first without osd and then with it. Only the second text has
    // the six os_ keys, and the members left null by the empty initialiser appear in neither.
    EXPECT_EQ(kdb_update_agent_data(&info, nullptr), 0);
    info.osd = &os;
    EXPECT_EQ(kdb_update_agent_data(&info, nullptr), 0);
    // A null record fails without a query: the list below holds exactly the two texts sent before.
    EXPECT_EQ(kdb_update_agent_data(nullptr, nullptr), -1);
    expectDeclared(daemon.queries());
    EXPECT_THAT(daemon.queries(),
                ElementsAre(request(words::kUpdateAgentData, "{\"id\":7,\"version\":\"v4.8.0\",\"connection_status\":"
                                                             "\"active\",\"sync_status\":\"synced\"}"),
                            request(words::kUpdateAgentData,
                                    "{\"id\":7,\"version\":\"v4.8.0\",\"connection_status\":\"active\","
                                    "\"sync_status\":\"synced\",\"os_name\":\"Ubuntu\",\"os_version\":\"22.04\","
                                    "\"os_major\":\"22\",\"os_minor\":\"04\",\"os_platform\":\"ubuntu\",\"os_arch\":\"x86_64\"}")));
}

TEST_F(KdbQueries, AnswersOtherThanOk)
{
    // Both "err" and "ign" make a removal fail, although they are different status words. Agent 9,
    // used at the end, is not listed and so gets "err ?".
    std::map<std::string, std::string> answers {{"global delete-agent 1", "err no agent"},
                                                {"global delete-agent 2", "ign "},
                                                {"global get-agent-info 3", "ok [{\"id\":3,\"name\":\"a\"}]"},
                                                {"global select-agent-group 3", "ok [{\"group\":\"web\"}]"},
                                                {"global select-agent-group 4", "ok [{\"group\":7}]"},
                                                {"global find-group web", "ok [{\"id\":12}]"},
                                                {"global find-group db", "ok []"}};
    // count is asked first because operator[] would insert an empty answer for an unknown query.
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, [&](const std::string& query) { return answers.count(query) ? answers[query] : "err ?"; });
    int sock = -1;
    EXPECT_EQ(kdb_remove_agent(1, &sock), -1);
    EXPECT_EQ(kdb_remove_agent(2, &sock), -1);
    cJSON* info = kdb_get_agent_info(3, &sock);
    ASSERT_NE(info, nullptr);
    // The whole array comes back, not its first row, and the caller has to delete it.
    EXPECT_EQ(cJSON_GetArraySize(info), 1);
    cJSON_Delete(info);
    char* group = kdb_get_agent_group(3, &sock);
    EXPECT_STREQ(group, "web");
    free(group);
    // The group is the number 7 here, not a string, so no name is returned.
    EXPECT_EQ(kdb_get_agent_group(4, &sock), nullptr);
    // The id is taken from the row, 12 here. An ok answer with no rows means the group does not
    // exist and gives -1.
    EXPECT_EQ(kdb_find_group("web", &sock), 12);
    EXPECT_EQ(kdb_find_group("db", &sock), -1);
    EXPECT_EQ(kdb_get_agent_info(9, &sock), nullptr);
    expectDeclared(daemon.queries());
    kdbc_close(&sock);
}

TEST_F(KdbQueries, PagedIdLists)
{
    // "due" announces another page and "ok" ends the list. The next query carries the last id
    // received: after the page with 1 and 2 the cursor is 2, the answer to it adds 3, and the
    // result is 1, 2, 3 and the end mark.
    std::map<std::string, std::string> answers {
        {"global get-agents-by-connection-status 0 active", "due [{\"id\":1},{\"id\":2}]"},
        {"global get-agents-by-connection-status 2 active", "ok [{\"id\":3}]"},
        {"global get-agents-by-connection-status 0 never", "ign "},
        {"global get-agents-by-connection-status 0 stuck", "due []"},
        {"global disconnect-agents 0 100 synced", "due [{\"id\":4}]"},
        {"global disconnect-agents 4 100 synced", "err broken"},
        {"global get-all-agents last_id 0", "due [{\"id\":7},{\"id\":1}]"},
        {"global get-all-agents last_id 1", "ok [{\"id\":12}]"},
    };
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, [&](const std::string& query) { return answers.count(query) ? answers[query] : "err ?"; });
    EXPECT_THAT(ids(kdb_get_agents_by_connection_status(0, "active", nullptr)), ElementsAre(1, 2, 3, -1));
    EXPECT_THAT(daemon.queries(), ElementsAre("global get-agents-by-connection-status 0 active",
                                              "global get-agents-by-connection-status 2 active"));
    // An "ign" answer gives no list at all, not an empty one.
    EXPECT_EQ(kdb_get_agents_by_connection_status(0, "never", nullptr), nullptr);
    // "due" with an empty page offers no id to continue from, so the call gives up instead of
    // asking the same question forever.
    EXPECT_EQ(kdb_get_agents_by_connection_status(0, "stuck", nullptr), nullptr);
    // The first page delivers agent 4, but the second answers "err". The part already received is
    // dropped and the caller gets null.
    EXPECT_EQ(kdb_disconnect_agents(100, "synced", nullptr), nullptr);

    // The page holds 7 and then 1, and the next query uses 1: the cursor is the last id in the
    // page, not the highest.
    rbtree* tree = kdb_get_all_agents_rbtree(nullptr);
    ASSERT_NE(tree, nullptr);
    char** keys = rbtree_keys(tree);
    std::vector<std::string> names;
    // The key array ends with a null pointer. Each key and the array itself are released
    // separately by the caller.
    for (char** k = keys; k != nullptr && *k != nullptr; ++k)
    {
        names.emplace_back(*k);
        free(*k);
    }
    free(keys);
    // Ids become keys padded to three digits, so 1 is "001", and the keys come out sorted, not in
    // the order received.
    EXPECT_THAT(names, ElementsAre("001", "007", "012"));
    rbtree_destroy(tree);
    expectDeclared(daemon.queries());
}

TEST_F(KdbQueries, DistinctGroupsFollowTheLastHash)
{
    // The cursor is the group_hash of the last row. The first query has an empty cursor, which
    // leaves the trailing space; the page ending in "b" leads to h2, the next one to h3, and the
    // empty ok answer ends the walk.
    std::map<std::string, std::string> answers {
        {"global get-distinct-groups ", "due [{\"group\":\"a\",\"group_hash\":\"h1\"},{\"group\":\"b\",\"group_hash\":\"h2\"}]"},
        {"global get-distinct-groups h2", "due [{\"group\":\"c\",\"group_hash\":\"h3\"}]"},
        {"global get-distinct-groups h3", "ok []"},
    };
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, [&](const std::string& query) { return answers.count(query) ? answers[query] : "err ?"; });
    cJSON* groups = kdb_get_distinct_agent_groups(nullptr);
    ASSERT_NE(groups, nullptr);
    // The result is an array of pages, not one flat list: the first holds "a" and "b", the second
    // "c". The empty last page is not added.
    EXPECT_EQ(cJSON_GetArraySize(groups), 2);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetArrayItem(groups, 0)), 2);
    cJSON_Delete(groups);
    EXPECT_EQ(daemon.queries().size(), 3U);

    // The script refers to the map, so this change applies to the next call. The walk again
    // reaches h3, where a row without a hash cannot move the cursor, and the pages collected so
    // far are not returned.
    answers["global get-distinct-groups h3"] = "due [{\"group\":\"d\"}]"; // no hash: the cursor stays
    EXPECT_EQ(kdb_get_distinct_agent_groups(nullptr), nullptr);
    expectDeclared(daemon.queries());
}

TEST_F(KdbQueries, GroupDirectoriesAndTheGroupTable)
{
    std::filesystem::create_directories("shared/default");
    std::filesystem::create_directories("shared/web");
    // A plain file next to the group directories must not become a group; no query below mentions
    // it.
    std::ofstream("shared/merged.mg") << "not a group";
    // "gone" has no directory and is deleted, "web" has no row and is inserted, and "default" has
    // both and is left alone. The row without a name is skipped.
    std::map<std::string, std::string> answers {
        {"global select-groups", "ok [{\"name\":\"default\"},{\"name\":\"gone\"},{\"id\":3}]"},
        {"global find-group default", "ok [{\"id\":1}]"},
        {"global find-group web", "ok []"},
    };
    // Unlisted queries get "ok " here instead of an error, so that the insert and the delete
    // succeed.
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, [&](const std::string& query) { return answers.count(query) ? answers[query] : "ok "; });
    int sock = -1;
    ASSERT_EQ(kdb_update_groups("shared", &sock), 0);
    auto queries = daemon.queries();
    // Directory entries come in no fixed order, so everything after the first query is sorted. The
    // first stays in place to prove that the table is read before anything else.
    std::sort(queries.begin() + 1, queries.end());
    EXPECT_THAT(queries, ElementsAre("global select-groups", "global delete-group gone", "global find-group default",
                                     "global find-group web", "global insert-agent-group web"));
    expectDeclared(queries);
    EXPECT_EQ(kdb_update_groups(nullptr, &sock), -1);
    EXPECT_EQ(kdb_update_groups("missing", &sock), -1);
    kdbc_close(&sock);
}

TEST_F(KdbQueries, RegistrationDates)
{
    std::filesystem::create_directories("queue");
    // Each line holds id, name, address, date and time. Agent 7 is found under "007"; agent 8 has
    // an unreadable date and agent 9 has none.
    std::ofstream("queue/agents-timestamp") << "001 db any 2020-01-01 00:00:00\n"
                                               "007 web01 any 2024-01-31 08:15:00\n"
                                               "008 web02 any bad 1\n"
                                               "009 web03 any\n";
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024. With tm_isdst at
    // -1, mktime works out daylight saving itself, and the comparison holds in whatever time zone
    // the test runs.
    struct tm when {};
    when.tm_year = 124;
    when.tm_mon = 0;
    when.tm_mday = 31;
    when.tm_hour = 8;
    when.tm_min = 15;
    when.tm_isdst = -1;
    EXPECT_EQ(get_agent_date_added(7), mktime(&when));
    EXPECT_EQ(get_agent_date_added(8), 0);
    EXPECT_EQ(get_agent_date_added(9), 0);
    // An agent that is not listed gives 0, the same as an unreadable date or, below, a missing
    // file.
    EXPECT_EQ(get_agent_date_added(10), 0);
    std::filesystem::remove("queue/agents-timestamp");
    EXPECT_EQ(get_agent_date_added(7), 0);
}
} // namespace
