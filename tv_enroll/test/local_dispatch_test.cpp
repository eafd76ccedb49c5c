// Tests of auth.sock's dispatch: the answer table, declared functions only, NUL texts,
// secrets journaled, limits and ids, a full journal, replacements.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <daemon_clients/agent_requests.h>
#include <shared/debug_op.h>
#include <tv_enroll/admission/auth_admission.h>
#include <tv_enroll/enrolld.h>
#include <tv_enroll/writer/identity_journal.h>
#include <tv_enroll/writer/key_writer.h>
#include <tv_enroll/local_socket/local_server.h>
#include <tv_enroll/writer/purge_journal.h>

#include <daemon_clients/keltodb_op.h>
#include <socket_vocabulary/auth_vocabulary.h>
#include <testkit/fakeKeltoDb.hpp>
#include "key_table_home.h"

namespace
{
using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Text that is not JSON gives a null pointer, which cJSON's lookups accept, so callers may query
// the result without a check of their own.
JsonPtr parse(const std::string& text)
{
    return JsonPtr(cJSON_Parse(text.c_str()), cJSON_Delete);
}

// No writer thread runs in these tests, so an add or a removal is answered at once and its effects
// are read from memory: the key table, the pending flag and the two journals.
class LocalDispatchTest : public KeyTableHomeTest
{
protected:
    void SetUp() override
    {
        KeyTableHomeTest::SetUp();
        enrolld_cfg = {};
        enrolld_cfg.kdb_timeout = 1;
        enrolld_cfg.force = {1, 1, 1, 3600, 3600};
        // A group counts as existing when it has a directory here. Only "default" has one, which
        // is why the group "missing" is refused with 9014.
        std::filesystem::create_directories(m_dir / "shared/default");
        TEST_enrolld_set_shared_dir((m_dir / "shared").c_str());
        enrolld_writer_reset();
    }

    void TearDown() override
    {
        enrolld_writer_reset();
        TEST_identity_journal_discard();
        purge_journal_discard();
        TEST_enrolld_set_shared_dir(nullptr);
        // A test may have installed its own clock, which would otherwise go on serving the tests
        // after it.
        TEST_w_auth_set_clock(nullptr);
        enrolld_cfg = {};
        KeyTableHomeTest::TearDown();
    }

    // Copies the answer and frees it, so callers never own the C string.
    static std::string call(const std::string& request)
    {
        char* answer = local_dispatch(request.c_str());
        std::string text = answer;
        free(answer);
        return text;
    }

    // Gives -1 when the answer has no numeric "error", as with the plain-text answers that start
    // with "err", so a missing code can never pass for success.
    static int code(const std::string& request)
    {
        JsonPtr answer = parse(call(request));
        const cJSON* error = cJSON_GetObjectItem(answer.get(), "error");
        return cJSON_IsNumber(error) ? error->valueint : -1;
    }

    static std::string add(const std::string& arguments)
    {
        return call(R"({"function":"add","arguments":)" + arguments + "}");
    }
};
} // namespace

TEST_F(LocalDispatchTest, AnswerTable)
{
    struct Case
    {
        std::string request;
        int code;
    };
    // Each request goes wrong in one place and is paired with the code for it. No row succeeds, so
    // the key table stays empty and the rows do not affect each other; that is also why "001" is
    // unknown throughout.
    const Case cases[] = {
        {"{not json", 9002},
        {R"({"function":"nothing"})", 9003},
        {R"({"function":7})", 9003},
        {R"({"function":"get"})", 9004},
        {R"({"function":"get","arguments":{"id":1}})", 9010},
        {R"({"function":"get","arguments":{"id":"001"}})", 9011},
        {R"({"function":"remove","arguments":{"id":"001"}})", 9011},
        {R"({"function":"remove"})", 9004},
        {R"({"function":"token_purge","arguments":{"scope":"some"}})", 9002},
        {R"({"function":"token_revoke","arguments":{"id":"short"}})", 9022},
        {R"({"function":"token_revoke"})", 9004},
        {R"({"function":"token_create","arguments":{}})", 9004},
        {R"({"function":"token_create","arguments":{"address":"a","ttl":-1}})", 9002},
        {R"({"function":"token_create","arguments":{"address":"a","max_uses":4294967296}})", 9002},
        {R"({"function":"add"})", 9004},
        {R"({"function":"add","arguments":{"ip":"any"}})", 9005},
        {R"({"function":"add","arguments":{"name":"web"}})", 9006},
        {R"({"function":"add","arguments":{"name":"web","ip":"any","id":7}})", 9002},
        {R"({"function":"add","arguments":{"name":"web","ip":"any","groups":5}})", 9014},
        {R"({"function":"add","arguments":{"name":"web","ip":"any","legacy":"yes"}})", 9002},
        {R"({"function":"add","arguments":{"name":"web","ip":"any","token_id":"xyz"}})", 9022},
        {R"({"function":"add","arguments":{"name":"web","ip":"any","reenroll":{"kid":"1"}}})", 9027},
        {R"({"function":"add","arguments":{"name":"web","ip":"any","force":{"enabled":true}}})", 9002},
        {R"({"function":"add","arguments":{"name":"web","ip":"nowhere"}})", 9006},
        {R"({"function":"add","arguments":{"name":"web","ip":"10.0.0.9\n"}})", 9006},
        {R"({"function":"add","arguments":{"name":"web","ip":"any","groups":"missing"}})", 9014},
        {R"({"function":"add","arguments":{"name":"web","ip":"any","key":"ABC"}})", 9019},
        {R"({"function":"add","arguments":{"name":"web","ip":"any","id":"0"}})", 9020},
        {R"({"function":"add","arguments":{"name":"web","ip":"any","id":"123456789"}})", 9020},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(code(c.request), c.code) << c.request;
    }
    // The one name rule of every path that creates an agent.
    for (const std::string& name : {std::string(129, 'a'), std::string("#web"), std::string("we b"),
                                    std::string("!web"), std::string(""), std::string(".."), std::string("."),
                                    std::string("a/b"), std::string("a"), std::string("web\\n")})
    {
        // The last name holds a backslash and an n, which the JSON parser turns into a newline.
        // The names go into the request unescaped, so a quote in one would break the request
        // instead of testing the name.
        EXPECT_EQ(code(R"({"function":"add","arguments":{"name":")" + name + R"(","ip":"any"}})"), 9017) << name;
    }
    EXPECT_EQ(call(R"({"function":"nothing"})"), R"({"error":9003,"message":"No such function"})");
    // Commands that are not JSON get plain text back. The first row of the table, which opens with
    // a brace, gets a JSON error instead.
    EXPECT_EQ(call("getconfig"), "err AUTHCOM getconfig needs arguments");
    EXPECT_EQ(call("reboot now"), "err Unrecognized command");
    EXPECT_EQ(call("getconfig remote"), "err Could not get requested section");
}

// The daemon held to auth.sock's declared functions: each is served, and no other name.
TEST_F(LocalDispatchTest, ServesTheDeclaredFunctionsOnly)
{
    for (const auth_vocabulary::Function* function : auth_vocabulary::kFunctions)
    {
        const std::string request = std::string(R"({")") + auth_vocabulary::kFunctionMember + R"(":")" +
                                    function->name + R"("})";
        // The request has no arguments, so functions that need some will fail, but any code other
        // than 9003 shows that the name was recognized.
        EXPECT_NE(code(request), 9003) << request;
    }
    // Near misses: another case, a trailing space, prefixes of real names, a plain-text command
    // and an empty name. Names have to match in full.
    for (const char* name : {"Add", "add ", "token", "token_", "getconfig", ""})
    {
        EXPECT_EQ(code(std::string(R"({"function":")") + name + R"("})"), 9003) << name;
    }

    // Each declared argument is read by its name: put into arguments that are served, or
    // looked up, a bad value in it is refused with a code of its own.
    using namespace auth_vocabulary;
    // One request for each function that gets past the checks of its arguments, with the code it
    // then reaches. That code is 0, or the error for something that does not exist here.
    struct Served
    {
        const Function* function;
        const char* arguments;
        int code;
    };
    const Served served[] = {
        {&kAdd, R"({"name":"web","ip":"any"})", 0},
        {&kRemove, R"({"id":"099"})", 9011},
        {&kGet, R"({"id":"099"})", 9011},
        // No token store is open here: refused only past its arguments.
        {&kTokenCreate, R"({"address":"10.0.0.1"})", 9001},
        {&kTokenRevoke, R"({"id":"AAAAAAAAAAAAAAAAAAAAAA"})", 9022},
        {&kTokenPurge, R"({})", 0},
        {&kReenrollKey, R"({"id":"099"})", 9026},
    };
    // One bad value for one member. The value is JSON text, so a string carries its own quotes, as
    // in "yes", while 5 is a number.
    struct Refused
    {
        const Function* function;
        const char* member;
        const char* value;
        int code;
    };
    const Refused refused[] = {
        {&kAdd, "name", "5", 9017},
        {&kAdd, "ip", "5", 9006},
        {&kAdd, "groups", "5", 9014},
        {&kAdd, "key_hash", "5", 9002},
        {&kAdd, "key", "5", 9002},
        {&kAdd, "id", "7", 9002},
        {&kAdd, "token_id", "5", 9002},
        {&kAdd, "source", "5", 9002},
        {&kAdd, "legacy", R"("yes")", 9002},
        {&kAdd, "reenroll", R"({"kid":"1"})", 9027},
        {&kAdd, "force", R"({"enabled":true})", 9002},
        {&kRemove, "id", "1", 9010},
        {&kGet, "id", "1", 9010},
        {&kTokenCreate, "address", "5", 9004},
        {&kTokenCreate, "prefix", "5", 9002},
        {&kTokenCreate, "description", "5", 9002},
        {&kTokenCreate, "embed_ca", R"("x")", 9002},
        {&kTokenCreate, "no_credential", R"("x")", 9002},
        {&kTokenCreate, "port", R"("x")", 9002},
        {&kTokenCreate, "ttl", "-1", 9002},
        {&kTokenCreate, "max_uses", "4294967296", 9002},
        {&kTokenRevoke, "id", "5", 9004},
        {&kTokenPurge, "scope", R"("some")", 9002},
        {&kReenrollKey, "id", "7", 9010},
    };
    // Builds the request from the declared names rather than from literals, optionally with one
    // member replaced by a bad value.
    const auto request = [](const Function& function, const char* arguments, const char* member = nullptr,
                            const char* value = nullptr) {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, kFunctionMember, function.name);
        cJSON* object = cJSON_Parse(arguments);
        if (member)
        {
            // cJSON_AddItemToObject does not replace a member of the same name, and a lookup finds
            // the first one. Without the deletion the good value would be read and the bad one
            // ignored.
            cJSON_DeleteItemFromObjectCaseSensitive(object, member);
            cJSON_AddItemToObject(object, member, cJSON_Parse(value));
        }
        // The root now owns the arguments, so deleting the root frees both.
        cJSON_AddItemToObject(root, kArgumentsMember, object);
        char* text = cJSON_PrintUnformatted(root);
        std::string result = text;
        free(text);
        cJSON_Delete(root);
        return result;
    };
    // Collects a "function member" pair for each argument proven to be read, to be compared with
    // the declared ones at the end.
    std::set<std::string> read;
    for (const Served& entry : served)
    {
        // The first entry really adds the agent "web", so the add rows that follow must be refused
        // for their bad argument even though the name is taken by then.
        EXPECT_EQ(code(request(*entry.function, entry.arguments)), entry.code) << entry.function->name;
        for (const Refused& bad : refused)
        {
            if (bad.function == entry.function)
            {
                // With equal codes, the refusal would not show that the member was looked at.
                EXPECT_NE(bad.code, entry.code);
                EXPECT_EQ(code(request(*bad.function, entry.arguments, bad.member, bad.value)), bad.code)
                    << bad.function->name << " " << bad.member << " " << bad.value;
                read.insert(std::string(bad.function->name) + " " + bad.member);
            }
        }
    }
    // "purge" keeps no removed line behind.
    for (const bool purge : {false, true})
    {
        // Reloaded on each pass, because the first one removes the agent.
        loadKeys("001 web any " + key('1') + "\n");
        const unsigned int kept = enrolld_keys.kept_line_count;
        ASSERT_EQ(code(request(kRemove, R"({"id":"001"})", "purge", purge ? "true" : "false")), 0);
        // Without purge the removed agent leaves one more kept line; with purge the count does not
        // change.
        EXPECT_EQ(enrolld_keys.kept_line_count, purge ? kept : kept + 1) << purge;
    }
    // Both values of "purge" are served, so it has no row among the refused ones and is entered by
    // hand.
    read.insert(std::string(kRemove.name) + " purge");
    std::set<std::string> declared;
    for (const Function* function : kFunctions)
    {
        for (const char* member : function->arguments)
        {
            declared.insert(std::string(function->name) + " " + member);
        }
    }
    // Equality works both ways: a newly declared argument without a row fails here, and so does a
    // row for an argument that is not declared.
    EXPECT_EQ(read, declared);
}

// A text that a NUL would cut short is refused wherever it stands, and nothing is added.
TEST_F(LocalDispatchTest, TextHoldingANulIsRefused)
{
    for (const char* request : {
             R"({"function":"add","arguments":{"name":"t4nul\u0000../../x","ip":"any"}})",
             R"({"function":"add","arguments":{"name":"web","ip":"any\u0000x"}})",
             R"({"function":"add","arguments":{"name":"web","ip":"any","groups":"default\u0000,x"}})",
             R"({"function":"add","arguments":{"name":"web","ip":"any","source":"10.0.0.1\u0000x"}})",
             R"({"function":"add","arguments":{"name":"web","ip":"any","reenroll":{"kid":"001\u0000","bearer":"b"}}})",
             R"({"function":"add","arguments":{"name\u0000x":"web","ip":"any"}})",
             R"({"function":"add\u0000x","arguments":{"name":"web","ip":"any"}})",
             R"({"function":"remove","arguments":{"id":"001\u0000x"}})",
             R"({"function":"token_revoke","arguments":{"id":"AAAAAAAAAAAAAAAAAAAAAA\u0000"}})",
         })
    {
        // The answer is the same for every function, even for a name that is not served, so the
        // NUL is found before the request is dispatched.
        EXPECT_EQ(call(request),
                  R"({"error":9002,"message":"Parsing JSON input: a string holds an escaped NUL (\\u0000), which no )"
                  R"(member may hold"})")
            << request;
    }
    EXPECT_EQ(enrolld_keys.count, 0u);
    // An escaped backslash before "u0000" is no NUL.
    EXPECT_NE(add(R"({"name":"web","ip":"any","source":"x\\u0000"})").find(R"("error":0)"), std::string::npos);
}

TEST_F(LocalDispatchTest, AddJournalsTheSecretUnlessLegacy)
{
    // Groups made of separators only name no group, so the add goes through rather than failing as
    // it does for an unknown group.
    JsonPtr answer = parse(add(R"({"name":"web","ip":"10.0.0.5","groups":",,,"})"));
    const cJSON* data = cJSON_GetObjectItem(answer.get(), "data");
    ASSERT_NE(data, nullptr) << cJSON_PrintUnformatted(answer.get());
    EXPECT_STREQ(cJSON_GetObjectItem(data, "id")->valuestring, "001");
    EXPECT_STREQ(cJSON_GetObjectItem(data, "ip")->valuestring, "10.0.0.5");
    // Points into the parsed answer, which lives until the end of the test, so it can still be
    // compared with the get answer below.
    const char* secret = cJSON_GetObjectItem(data, "reenroll_secret")->valuestring;
    EXPECT_EQ(strlen(secret), 64u);
    EXPECT_EQ(identity_journal_pending(), 1u);
    // The secret is in the file as soon as the add is answered, with no writer pass and no
    // database involved.
    EXPECT_NE(readFile(m_dir / "queue/enrolld/pending-identities").find(secret), std::string::npos);

    JsonPtr legacy = parse(add(R"({"name":"db","ip":"any","legacy":true})"));
    const cJSON* legacyData = cJSON_GetObjectItem(legacy.get(), "data");
    ASSERT_NE(legacyData, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(legacyData, "reenroll_secret"), nullptr);
    // Still 1, the entry of the first add: a legacy add has no secret and journals nothing. It
    // does have to reach client.keys, hence the pending write below.
    EXPECT_EQ(identity_journal_pending(), 1u);
    EXPECT_EQ(enrolld_write_pending, 1);

    // get answers the entry and never the secret.
    const std::string got = call(R"({"function":"get","arguments":{"id":"001"}})");
    EXPECT_NE(got.find(R"("id":"001","name":"web","ip":"10.0.0.5","key":")"), std::string::npos) << got;
    EXPECT_EQ(got.find(secret), std::string::npos);
}

TEST_F(LocalDispatchTest, LimitsAndIds)
{
    // Two adds fill the limit and the third is refused. The 0 set further down means no limit, so
    // the fourth add gets past this check and fails on its id alone.
    enrolld_cfg.max_agents = 2;
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"a1","ip":"any"}})"), 0);
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"a2","ip":"any"}})"), 0);
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"a3","ip":"any"}})"), 9013);
    // An explicit id whose deletion cannot be checked is treated as pending.
    enrolld_cfg.max_agents = 0;
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"a4","ip":"any","id":"7"}})"), 9018);
}

TEST_F(LocalDispatchTest, FullIdentityJournalRefusesEveryAdd)
{
    // Filled directly rather than by adds, so the key table is empty and must still be so at the
    // end.
    for (int i = 0; i < IDENTITY_JOURNAL_MAX; ++i)
    {
        ASSERT_TRUE(identity_journal_append("001", "", "", "k", "s", false, nullptr));
    }
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"a1","ip":"any"}})"), 9031);
    // A legacy add is refused as well, although it would not put an entry into the journal.
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"a1","ip":"any","legacy":true}})"), 9031);
    EXPECT_EQ(enrolld_keys.count, 0u);
}

TEST_F(LocalDispatchTest, ReplacementFollowsTheHolderState)
{
    loadKeys("001 web any " + key('1') + "\n");
    // The fake reads this at each query, so changing it changes the holder's state between the two
    // adds. Both of its times lie far in the past, which leaves the status as the only thing that
    // decides.
    std::string status = "active";
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [&](const std::string& query) -> std::optional<std::string> {
        if (query.rfind("global get-agent-info", 0) == 0)
        {
            return R"(ok [{"connection_status":")" + status + R"(","disconnection_time":1000,"date_add":1000}])";
        }
        return std::string("ok");
    });
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"web","ip":"any"}})"), 9008);
    EXPECT_EQ(enrolld_keys.count, 1u);
    EXPECT_TRUE(logged("Agent '001' can't be replaced since it is not disconnected."));

    status = "disconnected";
    JsonPtr answer = parse(add(R"({"name":"web","ip":"any"})"));
    const cJSON* data = cJSON_GetObjectItem(answer.get(), "data");
    ASSERT_NE(data, nullptr);
    // The new agent gets the next id and does not take over 001, whose deletion is still pending.
    EXPECT_STREQ(cJSON_GetObjectItem(data, "id")->valuestring, "002");
    EXPECT_EQ(TV_FindKeyById(&enrolld_keys, "001"), -1);
    EXPECT_TRUE(purge_is_pending_locally("001"));
    EXPECT_TRUE(logged("Removing old agent 'web' (id '001')."));
}

TEST_F(LocalDispatchTest, ReplacementWaitsForTheConfiguredTimes)
{
    loadKeys("001 web any " + key('1') + "\n");
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [](const std::string& query) -> std::optional<std::string> {
        if (query.rfind("global get-agent-info", 0) == 0)
        {
            return std::string(R"(ok [{"connection_status":"disconnected","disconnection_time":1000000,)"
                               R"("date_add":998000}])");
        }
        return std::string("ok");
    });
    // Static, because the clock takes a plain function and only a lambda without captures converts
    // to one; such a lambda can still read a static variable.
    static time_t now = 0;
    static const kelto_clock_t clock {[] { return now; }, nullptr, nullptr};
    TEST_w_auth_set_clock(&clock);
    // The second refusal of the same form is throttled to the debug level.
    log_increase_debug();
    // The holder was disconnected at 1000000 and has to stay so for 3600 seconds, so 3599 is one
    // short. It was registered 5599 seconds before, which is enough, so only the disconnection
    // time refuses.
    now = 1000000 + 3599;
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"web","ip":"any"}})"), 9008);
    EXPECT_TRUE(logged("Agent '001' has not been disconnected long enough to be replaced."));
    enrolld_cfg.force.after_registration_time = 6000;
    // Now the disconnection is exactly 3600 seconds old and passes, but the registration at 998000
    // is 5600 seconds old and 6000 are asked for.
    now = 1000000 + 3600;
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"web","ip":"any"}})"), 9008);
    EXPECT_TRUE(logged("Agent '001' doesn't comply with the registration time to be removed."));
    // Exactly 6000 seconds after the registration and 4000 after the disconnection: both limits
    // are met, and reaching a limit is enough.
    now = 998000 + 6000;
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"web","ip":"any"}})"), 0);
    EXPECT_EQ(TV_FindKeyById(&enrolld_keys, "001"), -1);
}

TEST_F(LocalDispatchTest, FailedAddKeepsTheHolder)
{
    loadKeys("001 web any " + key('1') + "\n");
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK, [](const std::string& query) -> std::optional<std::string> {
        if (query.rfind("global get-agent-info", 0) == 0)
        {
            return std::string(R"(ok [{"connection_status":"disconnected","disconnection_time":1000,"date_add":1000}])");
        }
        return std::string("ok");
    });
    // The journal cannot be written: the new agent is refused and the holder stays.
    std::filesystem::remove_all(m_dir / "queue/enrolld");
    // The holder meets every condition for being replaced, so the failed journal write is what
    // refuses the add. Removing the holder before that write would lose the old agent without
    // gaining the new one.
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"web","ip":"any"}})"), 9031);
    EXPECT_GE(TV_FindKeyById(&enrolld_keys, "001"), 0);
    EXPECT_FALSE(purge_is_pending_locally("001"));
    std::filesystem::create_directories(m_dir / "queue/enrolld");

    // The agent limit counts the holder that would go.
    enrolld_cfg.max_agents = 1;
    // The table is already at its limit of 1, but the holder leaves as the new agent comes, so the
    // count stays at 1. The next name replaces nobody and would make it 2.
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"web","ip":"any"}})"), 0);
    EXPECT_EQ(enrolld_keys.count, 1u);
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"other","ip":"any"}})"), 9013);
}

TEST_F(LocalDispatchTest, RemoveQueuesTheDeletion)
{
    // The second line has an invalid address, so 002 is kept as a line without being in the key
    // table.
    loadKeys("001 web any " + key('1') + "\n002 bad 10.0.0.300 " + key('2') + "\n");
    EXPECT_EQ(call(R"({"function":"remove","arguments":{"id":"001"}})"),
              R"({"error":0,"data":"Agent deleted successfully."})");
    EXPECT_EQ(TV_FindKeyById(&enrolld_keys, "001"), -1);
    EXPECT_TRUE(purge_is_pending_locally("001"));
    // A line that was kept but not loaded is removed too.
    EXPECT_EQ(code(R"({"function":"remove","arguments":{"id":"002","purge":true}})"), 0);
    EXPECT_FALSE(TV_KeysIdOrNameTaken(&enrolld_keys, "002", nullptr));
    EXPECT_TRUE(purge_is_pending_locally("002"));

    loadKeys("003 db any " + key('3') + "\n");
    // Fills the set of ids waiting for deletion with 100000 to 165535. The next removal has no
    // room to be recorded and is refused, and the agent must stay in the table.
    for (int i = 0; i < 65536; ++i)
    {
        purge_reserve_id(std::to_string(100000 + i).c_str());
    }
    EXPECT_EQ(code(R"({"function":"remove","arguments":{"id":"003"}})"), 9021);
    EXPECT_GE(TV_FindKeyById(&enrolld_keys, "003"), 0);
}

TEST_F(LocalDispatchTest, WorkerRefusesWhatOnlyTheMasterDoes)
{
    enrolld_cfg.worker_node = 1;
    // Only the pause is given, and it does nothing, so attempts to reach the master follow each
    // other without waiting.
    static const kelto_clock_t noPause {nullptr, nullptr, [](int64_t) {}};
    TEST_w_agent_requests_set_clock(&noPause);
    EXPECT_EQ(code(R"({"function":"get","arguments":{"id":"001"}})"), 9015);
    EXPECT_EQ(code(R"({"function":"remove","arguments":{"id":"001"}})"), 9015);
    EXPECT_EQ(code(R"({"function":"token_create","arguments":{"address":"a"}})"), 9015);
    // An add that brings its own key is refused on the worker itself, while the plain add below is
    // passed on towards the master and fails only there.
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"web","ip":"any","key":")" + key('a') + R"("}})"), 9015);
    // No cluster daemon: the master cannot be reached.
    EXPECT_EQ(code(R"({"function":"add","arguments":{"name":"web","ip":"any"}})"), 9016);
    // Reset here because TearDown restores only the admission clock, not this one.
    TEST_w_agent_requests_set_clock(nullptr);
}
