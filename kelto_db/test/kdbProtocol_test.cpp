// The text protocol on real database files: answers, counters, paging and streaming.
#include "kdbFixture.hpp"

#include <cjson/cJSON.h>
#include <sys/socket.h>

#include <kelto_db/kdb_daemon.h>
#include <tv_net/tv_net.h>

#include "kdb_stream.h"

namespace
{
// Sends request texts through the fixture's query() and checks the whole answer or how it begins.
// An answer opens with "ok" for a finished result, "due" for a page with more to follow, or "err"
// with the reason. Tests that need records insert them first, through insertAgent() or raw "global
// sql", and read them back with a later request. A few look past the answer text: at the counters
// in kdb_create_state_json(), the group hash cache, the messages on a socket pair and the database
// file itself. Case pairs a request with its exact answer for the table-driven tests.
struct Case
{
    const char* request;
    const char* answer;
};

// Adds nothing to KdbHome; the separate name makes these tests a suite of their own.
class KdbProtocol : public KdbHome
{
};

TEST_F(KdbProtocol, SyntaxErrorsAnswerTheirTexts)
{
    // The answer names the first thing missing: get-group-agents alone fails at the word, with
    // "web" it lacks 'last_id', and with "web last_id" it lacks the number. An unknown agent or
    // group is no error and gives an empty list. The compare is exact, so the space after "ok" in
    // the answer to commit counts.
    const Case cases[] = {
        {"global", "err Invalid DB query syntax, near 'global'"},
        {"nobody sql x", "err Invalid DB query actor: 'nobody'"},
        {"global no-such-command 1", "err Invalid DB query syntax, near 'no-such-command'"},
        {"global delete-agent", "err Invalid DB query syntax, near 'delete-agent'"},
        {"global sql", "err Invalid DB query syntax, near 'sql'"},
        {"global commit", "ok "},
        {"global update-keepalive {", "err Invalid JSON syntax, near '{'"},
        {"global update-keepalive {\"id\":1}", "err Invalid JSON data, near '{\"id\":1}'"},
        {"global get-group-agents", "err Invalid DB query syntax, near 'get-group-agents'"},
        {"global get-group-agents web", "err Invalid arguments, 'last_id' not found."},
        {"global get-group-agents web last_id", "err Invalid arguments, last agent id not found."},
        {"global disconnect-agents 0", "err Invalid arguments keepalive not found"},
        {"global disconnect-agents 0 10", "err Invalid arguments sync_status not found"},
        {"global get-all-agents foo", "err Invalid arguments 'last_id' or 'context' not found"},
        {"global get-all-agents last_id", "err Invalid arguments 'last_id' not found"},
        {"global get-agents-by-connection-status 0", "err Invalid arguments 'connection_status' not found"},
        {"global set-agent-groups {\"mode\":\"bogus\",\"data\":[]}",
         "err Invalid mode 'bogus' in set_agent_groups command"},
        {"global set-agent-groups {\"data\":[]}", "err Invalid JSON data, missing required fields"},
        {"global sync-agent-groups-get {\"condition\":\"other\"}",
         "err Could not obtain a response from kdb_global_sync_agent_groups_get"},
        {"global backup", "err Invalid DB query syntax, near 'backup'"},
        {"global backup frobnicate", "err Invalid backup action: frobnicate"},
        {"mitre sql", "err Couldn't open DB mitre"},
        {"global get-agent-info 7", "ok []"},
        {"global find-group nothing", "ok []"},
    };
    for (const Case& c : cases)
    {
        // EXPECT, not ASSERT: a wrong answer does not stop the loop, so one run shows all the rows
        // that differ.
        EXPECT_EQ(query(c.request), c.answer) << c.request;
    }
}

TEST_F(KdbProtocol, CountersFollowTheRequests)
{
    // Three requests, two of them to global. The refused ones count as well: delete-agent without
    // an id still adds one under its table, while "other x y" adds to the total but not to global.
    query("global no-such-command 1");
    query("global delete-agent");
    query("other x y");
    cJSON* state = kdb_create_state_json();
    const cJSON* queries = cJSON_GetObjectItem(cJSON_GetObjectItem(state, "metrics"), "queries");
    const cJSON* received = cJSON_GetObjectItem(queries, "received_breakdown");
    EXPECT_EQ(cJSON_GetObjectItem(queries, "received")->valueint, 3);
    EXPECT_EQ(cJSON_GetObjectItem(received, "global")->valueint, 2);
    const cJSON* agent = cJSON_GetObjectItem(
        cJSON_GetObjectItem(cJSON_GetObjectItem(received, "global_breakdown"), "tables"), "agent");
    EXPECT_EQ(cJSON_GetObjectItem(agent, "delete-agent")->valueint, 1);
    // An exact match needs a clock that stands at 1700000000; the disconnection_time check in the
    // lifecycle test rests on the same value.
    EXPECT_EQ(cJSON_GetObjectItem(state, "timestamp")->valuedouble, 1700000000);
    cJSON_Delete(state);
}

TEST_F(KdbProtocol, TimeAccumulatorsCarrySeconds)
{
    // The pair is seconds and microseconds. Twice 600,000 microseconds make 1,200,000, which has
    // to carry into one second and 200,000 microseconds; the report then shows 1200, in
    // milliseconds.
    kdb_state_add_time(kdb_word_counter(kdb_vocabulary::kCommit), {0, 600000});
    kdb_state_add_time(kdb_word_counter(kdb_vocabulary::kCommit), {0, 600000});
    cJSON* state = kdb_create_state_json();
    const cJSON* execution = cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(state, "metrics"), "time"),
                                                 "execution_breakdown");
    const cJSON* db = cJSON_GetObjectItem(cJSON_GetObjectItem(execution, "global_breakdown"), "db");
    EXPECT_EQ(cJSON_GetObjectItem(db, "commit")->valueint, 1200);
    cJSON_Delete(state);
}

TEST_F(KdbProtocol, AgentLifecycleAndSyncStatusPrecedence)
{
    insertAgent(1);
    // The empty version is sent on purpose: get-agent-info below must show no "version" member at
    // all, rather than an empty one.
    EXPECT_EQ(query("global update-agent-data {\"id\":1,\"os_name\":\"Debian\",\"version\":\"\",\"connection_status\":"
                    "\"active\",\"sync_status\":\"syncreq\"}"),
              "ok");
    // Answered "ok" although its sync status does not take effect: the agent already waits with
    // "syncreq", and "syncreq_keepalive" must not replace it.
    EXPECT_EQ(query("global update-keepalive {\"id\":1,\"connection_status\":\"active\",\"sync_status\":"
                    "\"syncreq_keepalive\"}"),
              "ok");
    std::string info = query("global get-agent-info 1");
    EXPECT_NE(info.find("\"sync_status\":\"syncreq\""), std::string::npos) << info;
    EXPECT_EQ(info.find("\"version\""), std::string::npos) << info;
    // "synced" does replace a waiting "syncreq", unlike the keepalive request above. Going to
    // "disconnected" also stamps disconnection_time, which the request does not carry.
    EXPECT_EQ(query("global update-connection-status {\"id\":1,\"connection_status\":\"disconnected\","
                    "\"sync_status\":\"synced\",\"status_code\":3}"),
              "ok");
    info = query("global get-agent-info 1");
    EXPECT_NE(info.find("\"disconnection_time\":1700000000"), std::string::npos) << info;
    EXPECT_NE(info.find("\"sync_status\":\"synced\""), std::string::npos) << info;
    EXPECT_EQ(query("global delete-agent 1"), "ok");
    EXPECT_EQ(query("global get-agent-info 1"), "ok []");
}

TEST_F(KdbProtocol, InsertRefusesAnInvalidGroupBeforeAnySql)
{
    // One bad name in the list refuses the whole insert, though "web" alone would be a plain name;
    // the agent must not be left behind without its groups. rfind(text, 0) looks at position 0
    // alone, so a result of 0 means that the answer begins with the text.
    EXPECT_EQ(query("global insert-agent {\"id\":2,\"name\":\"a\",\"date_add\":1,\"group\":\"web,bad/name\"}")
                  .rfind("err Cannot execute Global database query", 0),
              0u);
    EXPECT_EQ(query("global get-agent-info 2"), "ok []");
}

// Found by fuzzing: a date far beyond the 64-bit range was converted with undefined behaviour;
// now it is refused like every number out of its range, and nothing is stored.
TEST_F(KdbProtocol, InsertRefusesADateBeyondTheIntegerRange)
{
    // 9223372036854775808 is 2^63, one more than the largest signed 64-bit value, so it tests the
    // edge itself; the other two lie far outside on either side. The same id serves all rounds
    // because a refused insert leaves no row.
    for (const char* date : {"2e121", "-2e121", "9223372036854775808"})
    {
        const std::string request = std::string("global insert-agent {\"id\":3,\"name\":\"a\",\"date_add\":") + date + "}";
        EXPECT_EQ(query(request).rfind("err Invalid JSON data", 0), 0u) << date;
        EXPECT_EQ(query("global get-agent-info 3"), "ok []") << date;
    }
    // -2^63 is the lowest signed 64-bit value and still in range, so the lower bound is inclusive.
    // That id 3 is free here also shows that none of the refused inserts took it.
    EXPECT_EQ(query("global insert-agent {\"id\":3,\"name\":\"a\",\"date_add\":-9223372036854775808}"), "ok");
}

// An id that is not wholly a number in range, or a text cut short at an escaped NUL, names
// another agent, group or key than the one sent: refused, and the records stay as they were.
TEST_F(KdbProtocol, IdsThatAreNotWhollyNumbersAndTextsWithANulAreRefused)
{
    // Agents 0 and 5 are the ones a lenient conversion would hit: "abc" would read as 0 and "5abc"
    // as 5. Both must still be there at the end.
    insertAgent(0, "manager");
    insertAgent(5);
    // 4294967296 is 2^32, which cut to 32 bits would be agent 0, and 2147483648 is one past the
    // largest 32-bit signed value. A sign "+", a hexadecimal "0x5" and an exponent "1e3" are
    // refused too: decimal digits with an optional minus are what counts as a number here.
    const Case words[] = {
        {"global delete-agent abc", "err Invalid DB query syntax, near 'abc'"},
        {"global delete-agent 5abc", "err Invalid DB query syntax, near '5abc'"},
        {"global delete-agent 5 6", "err Invalid DB query syntax, near '5 6'"},
        {"global delete-agent 4294967296", "err Invalid DB query syntax, near '4294967296'"},
        {"global delete-agent +5", "err Invalid DB query syntax, near '+5'"},
        {"global delete-agent -", "err Invalid DB query syntax, near '-'"},
        {"global select-agent-group x", "err Invalid DB query syntax, near 'x'"},
        {"global get-agent-info 0x5", "err Invalid DB query syntax, near '0x5'"},
        {"global get-group-agents web last_id 1z", "err Invalid DB query syntax, near '1z'"},
        {"global get-all-agents last_id 2147483648", "err Invalid DB query syntax, near '2147483648'"},
        {"global get-agents-by-connection-status q active", "err Invalid DB query syntax, near 'q'"},
        {"global disconnect-agents 0 1e3 synced", "err Invalid DB query syntax, near '0 1e3 synced'"},
        {"global sync-agent-info-get last_id 7x", "err Invalid DB query syntax, near '7x'"},
        {"global sync-agent-groups-get {\"last_id\":0.5}", "err Invalid JSON data, invalid alternative fields data"},
    };
    for (const Case& c : words)
    {
        EXPECT_EQ(query(c.request), c.answer) << c.request;
    }
    // JSON arguments: the answer names the first 32 bytes of the argument.
    const std::pair<std::string, const char*> json[] = {
        {"insert-agent {\"id\":1e300,\"name\":\"x\",\"date_add\":1}", "data"},
        {"insert-agent {\"id\":6.5,\"name\":\"x\",\"date_add\":1}", "data"},
        {"insert-agent {\"id\":-2147483649,\"name\":\"x\",\"date_add\":1}", "data"},
        {"insert-agent {\"id\":6,\"name\":\"x\",\"date_add\":1.5}", "data"},
        {"update-keepalive {\"id\":5.5,\"connection_status\":\"active\",\"sync_status\":\"synced\"}", "data"},
        {"update-connection-status {\"id\":5,\"connection_status\":\"active\",\"sync_status\":\"synced\","
         "\"status_code\":1e300}",
         "data"},
        // Each row of a sync is checked before the first is applied.
        {"sync-agent-info-set [{\"id\":5,\"name\":\"renamed\",\"connection_status\":\"active\"},"
         "{\"id\":5,\"name\":\"renamed\",\"connection_status\":\"active\",\"last_keepalive\":1e300}]",
         "data"},
        {"sync-agent-info-set [{\"id\":5.5,\"name\":\"renamed\",\"connection_status\":\"active\"}]", "data"},
        {"sync-agent-info-set [{\"id\":5,\"name\":\"renamed\",\"connection_status\":\"active\","
         "\"status_code\":2147483648}]",
         "data"},
        {"sync-agent-info-set [{\"id\":5,\"name\":\"renamed\",\"connection_status\":\"active\","
         "\"disconnection_time\":1.5}]",
         "data"},
        {"insert-agent {\"id\":6,\"name\":\"x\\u0000y\",\"date_add\":1}", "syntax"},
        {"insert-agent {\"id\":6,\"name\":\"x\",\"date_add\":1,\"group\":\"web\\u0000\"}", "syntax"},
        {"set-agent-credentials {\"id\":5,\"name\":\"agent5\",\"register_ip\":\"any\",\"internal_key\":\"k\\u0000\","
         "\"reenroll_secret\":\"s\"}",
         "syntax"},
    };
    for (const auto& [request, kind] : json)
    {
        // The first space ends the command word, so what follows it is the argument that the
        // answer quotes, cut at 32 bytes.
        const std::string argument = request.substr(request.find(' ') + 1);
        EXPECT_EQ(query("global " + request),
                  std::string("err Invalid JSON ") + kind + ", near '" + argument.substr(0, 32) + "'")
            << request;
    }
    for (const char* id : {"0", "5"})
    {
        EXPECT_NE(query(std::string("global get-agent-info ") + id), "ok []") << id;
    }
    // The next three checks look for traces of the refused requests: no insert made agent 6, the
    // key cut at its NUL was not stored as "k", and no sync renamed agent 5, not even through the
    // valid first row of the two-row list.
    EXPECT_EQ(query("global get-agent-info 6"), "ok []");
    EXPECT_EQ(query("global get-agent-info 5").find("\"internal_key\":\"k\""), std::string::npos);
    EXPECT_EQ(query("global get-agent-info 5").find("renamed"), std::string::npos);
    // 4102444800 is above 2147483647, the limit that ids and status codes are held to. Times have
    // the wider range, and the value must come back unchanged rather than wrapped.
    EXPECT_EQ(query("global sync-agent-info-set [{\"id\":5,\"name\":\"renamed\",\"connection_status\":\"active\","
                    "\"last_keepalive\":4102444800}]"),
              "ok");
    EXPECT_NE(query("global get-agent-info 5").find("\"last_keepalive\":4102444800"), std::string::npos);
    // A name whose backslash is itself escaped holds no NUL.
    EXPECT_EQ(query("global insert-agent {\"id\":7,\"name\":\"x\\\\u0000\",\"date_add\":1}"), "ok");
    // "-1" is a whole number, unlike the lone "-" refused above, so it passes the check. Deleting
    // an agent that does not exist is answered "ok".
    EXPECT_EQ(query("global delete-agent -1"), "ok");
}

TEST_F(KdbProtocol, DisconnectionSweepMarksSilentAgents)
{
    insertAgent(1);
    insertAgent(2);
    // Both agents were last heard at 100, below the bound of 200 used next. They differ in their
    // status alone, so the answer shows that an agent already disconnected is not reported again.
    query("global sql UPDATE agent SET connection_status='active', last_keepalive=100 WHERE id=1");
    query("global sql UPDATE agent SET connection_status='disconnected', last_keepalive=100 WHERE id=2");
    // After the 0 come the keepalive bound and the sync status to set. Agent 1 is listed since 100
    // is below 200.
    EXPECT_EQ(query("global disconnect-agents 0 200 syncreq_status"), "ok [{\"id\":1}]");
    const std::string info = query("global get-agent-info 1");
    // The sweep itself writes this status code; the request does not name one.
    EXPECT_NE(info.find("\"status_code\":4"), std::string::npos) << info;
    // The same bound again finds nothing, because the first sweep has left agent 1 disconnected.
    EXPECT_EQ(query("global disconnect-agents 0 200 synced"), "ok []");
}

TEST_F(KdbProtocol, ListingsPageBelowTheBound)
{
    // A single recursive statement makes agents 1 to 9000 with no gap in their ids, which the
    // check for last + 1 below relies on.
    query("global sql WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x < 9000) "
          "INSERT INTO agent (id, name, date_add) SELECT x, 'a' || x, 1 FROM n");
    std::string first = query("global get-all-agents last_id 0");
    // ASSERT, because the parse below skips the four characters of "due " and would start in the
    // wrong place in any other answer.
    ASSERT_EQ(first.rfind("due [", 0), 0u) << first.substr(0, 80);
    // The bound holds for the JSON alone, so the four characters of "due " are taken off first.
    EXPECT_LT(first.size() - 4, 65024u);
    cJSON* page = cJSON_Parse(first.c_str() + 4);
    const int count = cJSON_GetArraySize(page);
    // The last id of a page is the cursor for the next request; the server is told where to go on
    // by the caller here, unlike in sync-agent-info-get.
    const int last = cJSON_GetObjectItem(cJSON_GetArrayItem(page, count - 1), "id")->valueint;
    cJSON_Delete(page);
    const std::string second = query("global get-all-agents last_id " + std::to_string(last));
    ASSERT_EQ(second.rfind("ok [", 0), 0u);
    cJSON* rest = cJSON_Parse(second.c_str() + 3);
    // Together with the next check this shows that no agent is lost or repeated between pages.
    // Were the first page to end at id 5000, the second would have to hold 4000 rows and start at
    // 5001.
    EXPECT_EQ(count + cJSON_GetArraySize(rest), 9000);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(rest, 0), "id")->valueint, last + 1);
    cJSON_Delete(rest);
}

TEST_F(KdbProtocol, SyncCursorContinuesAfterDueAndRestartsAfterOk)
{
    // Three names of 20,000 bytes come to some 60,000 and fit under 65024; a fourth would make
    // 80,000. So the first page holds three agents and the second one.
    const std::string os(20000, 'x');
    for (int id = 1; id <= 4; ++id)
    {
        insertAgent(id);
        query("global sql UPDATE agent SET sync_status='syncreq', os_name='" + os + "' WHERE id=" + std::to_string(id));
    }
    const std::string first = query("global sync-agent-info-get");
    ASSERT_EQ(first.rfind("due [", 0), 0u);
    cJSON* page = cJSON_Parse(first.c_str() + 4);
    EXPECT_EQ(cJSON_GetArraySize(page), 3);
    cJSON_Delete(page);
    // The request is the same text as before and carries no cursor: after "due" the position is
    // kept between the two calls, and the list goes on at agent 4.
    const std::string second = query("global sync-agent-info-get");
    ASSERT_EQ(second.rfind("ok [{\"id\":4", 0), 0u) << second.substr(0, 40);
    // All four agents have been handed out by now, so starting over finds nothing and none is
    // given twice.
    EXPECT_EQ(query("global sync-agent-info-get"), "ok []");
}

TEST_F(KdbProtocol, AnOversizedRowEndsPagingInsteadOfRepeating)
{
    insertAgent(1);
    insertAgent(2);
    // 70,000 bytes are more than a whole page, and agent 1 comes first in order. If it only ended
    // the page, each call would answer "due" without getting past it.
    query("global sql UPDATE agent SET sync_status='syncreq', os_name='" + std::string(70000, 'y') + "' WHERE id=1");
    query("global sql UPDATE agent SET sync_status='syncreq' WHERE id=2");
    const std::string answer = query("global sync-agent-info-get");
    // The oversized agent is left out, the one after it is still delivered, and "ok" tells the
    // caller to stop asking.
    ASSERT_EQ(answer.rfind("ok [{\"id\":2", 0), 0u) << answer.substr(0, 40);
    // An agent that was left out keeps its waiting mark, since its data never reached the caller.
    EXPECT_EQ(query("global sql SELECT sync_status FROM agent WHERE id=1"), "ok [{\"sync_status\":\"syncreq\"}]");

    // A listing whose first row can never fit answers err rather than an empty "due" forever.
    query("global sql UPDATE agent SET `group`='" + std::string(70000, 'g') + "', group_hash='aa' WHERE id=1");
    EXPECT_EQ(query("global get-distinct-groups"), "err Error getting agent groups from global.db.");
}

TEST_F(KdbProtocol, EveryRowAnswerStaysBelowTheBoundOnceEscaped)
{
    // 40,000 double quotes fit raw but are 80,000 characters once escaped.
    insertAgent(1);
    insertAgent(2);
    // hex(zeroblob(40000)) is a string of 80,000 zeros; replacing each pair by a double quote
    // leaves 40,000 quotes. The backticks are needed because group is an SQL keyword.
    query("global sql UPDATE agent SET os_name=replace(hex(zeroblob(40000)), '00', '\"'), "
          "`group`=replace(hex(zeroblob(40000)), '00', '\"') WHERE id=1");
    // Letters need no escape, so the same length that is refused for agent 1 fits for agent 2.
    query("global sql UPDATE agent SET os_name='" + std::string(40000, 'a') + "' WHERE id=2");
    // The row goes into a second database, to show that "mitre sql" keeps the same bound as the
    // global requests.
    kdb_create_file("var/db/mitre.db", "CREATE TABLE t (v TEXT); INSERT INTO t VALUES (replace(hex(zeroblob(40000)), "
                                       "'00', '\"'));");
    const Case cases[] = {
        {"global get-agent-info 1", "err Error getting agent information from global.db."},
        {"global select-agent-group 1", "err Error getting agent group from global.db."},
        {"global sql SELECT os_name FROM agent WHERE id=1",
         "err Cannot execute Global database query; string or blob too big"},
        // Each fits alone, not both: without a cursor a cut list would read as the whole one.
        {"global sql SELECT os_name FROM agent WHERE id=2 UNION ALL SELECT os_name || 'b' FROM agent WHERE id=2",
         "err Cannot execute Global database query; string or blob too big"},
        {"mitre sql SELECT v FROM t", "err Cannot execute Mitre database query; string or blob too big"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(query(c.request), c.answer) << c.request;
    }
    // The other side of the bound: 40,000 letters with their JSON around them stay below 65024, so
    // refusing by raw length alone would not tell these rows from the ones above.
    for (const char* request : {"global get-agent-info 2", "global sql SELECT os_name FROM agent WHERE id=2"})
    {
        const std::string answer = query(request);
        ASSERT_EQ(answer.rfind("ok [", 0), 0u) << request;
        EXPECT_LT(answer.size() - 3, 65024u);
        cJSON* rows = cJSON_Parse(answer.c_str() + 3);
        EXPECT_EQ(cJSON_GetArraySize(rows), 1) << request;
        cJSON_Delete(rows);
    }
}

TEST_F(KdbProtocol, ContextStreamsOneMessagePerRow)
{
    insertAgent(1);
    insertAgent(2);
    insertAgent(3);
    // pair[0] plays the client connection given to query(), and pair[1] is the end the test reads
    // as that client.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The answer proper is an empty list, because in this mode the rows travel as messages of
    // their own.
    EXPECT_EQ(query("global get-all-agents context", pair[0]), "ok []");
    // The rows wait until the worker has let the database go, then go before the answer.
    char byte;
    // MSG_DONTWAIT makes recv return -1 at once when nothing has arrived; a plain recv would block
    // here forever, since nothing is sent before the flush.
    EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1);
    ASSERT_EQ(kdb_stream_flush(pair[0]), 0);
    for (int id = 1; id <= 3; ++id)
    {
        char buffer[65536];
        const int length = TV_RecvSecureTCP(pair[1], buffer, sizeof(buffer) - 1);
        ASSERT_GT(length, 0);
        const std::string message(buffer, static_cast<size_t>(length));
        // A message holds one bare object after "due", not an array, and they come in id order.
        // The comma closes the number, so that 1 would not match the start of 10.
        EXPECT_EQ(message.rfind("due {\"id\":" + std::to_string(id) + ",", 0), 0u) << message;
    }
    close(pair[0]);
    close(pair[1]);
}

TEST_F(KdbProtocol, SqlKeepsTheGroupHashCacheOnlyForSelect)
{
    // 40 characters and the terminating zero.
    char hash[41] = "0123456789012345678901234567890123456789";
    // The first argument picks the direction: 1 stores the hash, 0 reads it back and returns 0
    // when there is one and -1 when there is none.
    kdb_global_group_hash_cache(1, hash);
    // Extra spaces and lower case are there to show that the statement is still recognised as a
    // SELECT, which cannot change a group.
    query("global sql   select 1");
    EXPECT_EQ(kdb_global_group_hash_cache(0, hash), 0);
    // No agent 99 exists, so this changes no row, and the cache is dropped all the same: the kind
    // of statement decides, not its effect.
    query("global sql UPDATE agent SET name='x' WHERE id=99");
    EXPECT_EQ(kdb_global_group_hash_cache(0, hash), -1);
}

TEST_F(KdbProtocol, VanishedDatabaseIsRecreated)
{
    insertAgent(1);
    query("global commit");
    // The file is removed behind the daemon's back, after it has already been used.
    std::filesystem::remove("queue/db/global.db");
    // An unknown word answers "err" in any case, so this request does not tell whether the file
    // was missed; the next one does.
    EXPECT_EQ(query("global no-such 1").rfind("err", 0), 0u);
    // An empty list rather than an error means that the new file has its tables, while agent 1
    // went with the old one.
    EXPECT_EQ(query("global get-agent-info 1"), "ok []");
    EXPECT_TRUE(std::filesystem::exists("queue/db/global.db"));
}

TEST_F(KdbProtocol, UnsupportedSchemaVersionDisablesTheDatabase)
{
    // user_version is a number that SQLite keeps in the file's header, so it outlasts the
    // connection that set it.
    query("global sql PRAGMA user_version = 2");
    // The version matters when the file is opened, so the database is closed to make the next
    // request open it afresh.
    closeAll();
    EXPECT_EQ(query("global get-agent-info 1"), "err DB global disabled.");
}

TEST_F(KdbProtocol, NewDatabaseFileIsPrivate)
{
    query("global commit");
    const auto perms = std::filesystem::status("queue/db/global.db").permissions();
    // The expected mode is 0640. Masking with perms::all keeps the nine read, write and execute
    // bits together with nothing above them that matters here.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                  | std::filesystem::perms::group_read);
}

TEST_F(KdbProtocol, JsonCommands)
{
    char output[KDB_ANSWER_SIZE];
    // The requests grow by one piece at a time, so the error numbers 1 to 6 follow the order of
    // the checks: JSON, command, known command, parameters, section, known section. The last one
    // passes them all and gets the settings, in a fixed member order because the compare is on the
    // text.
    const Case cases[] = {
        {"{", "{\"error\":1,\"message\":\"Invalid JSON input\",\"data\":{}}"},
        {"{\"x\":1}", "{\"error\":2,\"message\":\"Empty command\",\"data\":{}}"},
        {"{\"command\":\"nope\"}", "{\"error\":3,\"message\":\"Unrecognized command\",\"data\":{}}"},
        {"{\"command\":\"getconfig\"}", "{\"error\":4,\"message\":\"Empty parameters\",\"data\":{}}"},
        {"{\"command\":\"getconfig\",\"parameters\":{}}", "{\"error\":5,\"message\":\"Empty section\",\"data\":{}}"},
        {"{\"command\":\"getconfig\",\"parameters\":{\"section\":\"remote\"}}",
         "{\"error\":6,\"message\":\"Unrecognized or not configured section\",\"data\":{}}"},
        {"{\"command\":\"getconfig\",\"parameters\":{\"section\":\"internal\"}}",
         "{\"error\":0,\"message\":\"ok\",\"data\":{\"kelto_db\":{\"commit_time_max\":60,\"commit_time_min\":10,"
         "\"open_db_limit\":64,\"worker_pool_size\":8,\"fragmentation_threshold\":75,\"fragmentation_delta\":5,"
         "\"free_pages_percentage\":0,\"max_fragmentation\":90,\"check_fragmentation_interval\":7200}}}"},
    };
    for (const Case& c : cases)
    {
        // These commands carry no actor such as "global", so they are passed straight to their own
        // handler, which writes the answer to output.
        kdb_json_command(c.request, output);
        EXPECT_STREQ(output, c.answer) << c.request;
    }
}
} // namespace
