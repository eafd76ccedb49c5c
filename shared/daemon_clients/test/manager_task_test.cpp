// Tests of the task client: ids hashed from seeds, create fields and results, counts and
// agent status, a stopped registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cJSON.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <daemon_clients/manager_task.h>
#include <shared/debug_op.h>

#include "canned_http_server.h"
#include <testkit/tempHome.hpp>

using ::testing::HasSubstr;

namespace
{
// Takes ownership of a malloc'd text, copying it before the free, so a check can call the client
// inline without leaking. A null becomes "(null)" because a std::string can't be built from a null
// pointer, and a comparison with an expected text then fails with a readable value.
std::string owned(char* text)
{
    std::string out = text != nullptr ? text : "(null)";
    free(text);
    return out;
}

// The blank line that ends the HTTP headers is four bytes long, hence the + 4. A request without
// it gives an empty text, so a body check fails instead of comparing header bytes.
std::string bodyOf(const std::string& request)
{
    const size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? "" : request.substr(end + 4);
}

class ManagerTaskTest : public testkit::TempHomeTest
{
protected:
    // The base set-up goes first because "queue/sockets" is made relative to the current
    // directory, while the server's path is built from m_dir. Both must name the same place, and
    // binding a socket doesn't create its parent directories.
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        std::filesystem::create_directories("queue/sockets");
    }
    // The job registry's stand-in answering every request with one reply.
    std::unique_ptr<CannedServer> registry(int status, const std::string& body)
    {
        // Every server is built on the same socket path, so the tests hold each one in its own
        // block or loop turn, where it is destroyed before the next is made.
        return std::make_unique<CannedServer>((m_dir / TASK_HTTP_SOCK).string(), reply(status, body));
    }
};

TEST(ManagerTaskIds, SeedsHashToHex)
{
    // This is the well-known SHA-256 digest of "abc", which pins the algorithm. The id checks
    // below compare with manager_task_hash itself, so they lean on this line.
    EXPECT_EQ(owned(manager_task_hash("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The id is the hash of a readable seed, here "mt:del:007:1700000000". The same agent and
    // second repeat the id, and one second later gives another.
    EXPECT_EQ(owned(manager_task_delete_id("007", 1700000000)), owned(manager_task_hash("mt:del:007:1700000000")));
    EXPECT_EQ(owned(manager_task_delete_id("007", 1700000000)), owned(manager_task_delete_id("007", 1700000000)));
    EXPECT_NE(owned(manager_task_delete_id("007", 1700000000)), owned(manager_task_delete_id("007", 1700000001)));
    EXPECT_EQ(owned(manager_task_schedule_id("nightly", 42)), owned(manager_task_hash("mt:sched:nightly:42")));
    // An empty or null name yields no id at all, not the hash of a seed with a gap in it.
    EXPECT_EQ(manager_task_delete_id("", 1), nullptr);
    EXPECT_EQ(manager_task_schedule_id(nullptr, 1), nullptr);
    EXPECT_EQ(manager_task_random_id(""), nullptr);
    EXPECT_EQ(manager_task_random_id(nullptr), nullptr);

    // The set drops duplicates, so a size of 16 after 16 inserts shows that no two ids were equal.
    // The length of 64 is 32 digest bytes at two hex digits each.
    std::set<std::string> ids;
    for (int i = 0; i < 16; ++i)
    {
        const std::string id = owned(manager_task_random_id("scan"));
        EXPECT_EQ(id.size(), 64U);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 16U);
    // A word that leaves no room for the random part still gives an id.
    EXPECT_EQ(owned(manager_task_random_id(std::string(200, 'w').c_str())).size(), 64U);
}

TEST_F(ManagerTaskTest, CreateSendsTheFieldsInOrderAndMapsResults)
{
    // The initializer follows the struct's order, not the JSON's: "007" stands before the payload
    // here but after it in the expected body.
    const manager_task_params_t params {"id1", "agent_delete", "007", "{\"a\":1}", 1700000000, 1700000100, true, 5};
    {
        auto server = registry(200, R"({"result":"coalesced","task_id":"other"})");
        char* id = nullptr;
        // The reply names a task other than the "id1" that was sent, and the caller receives the
        // reply's id as a text it must free.
        EXPECT_EQ(manager_task_create(&params, 5, &id), MANAGER_TASK_COALESCED);
        EXPECT_EQ(owned(id), "other");
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_THAT(requests[0], HasSubstr("POST /v1/manager-tasks HTTP/1.1"));
        EXPECT_THAT(requests[0], HasSubstr("Content-Type: application/json"));
        // Comparing the whole text pins both field order and escaping: the payload travels as a
        // JSON string with its quotes escaped, not as a nested object.
        EXPECT_EQ(bodyOf(requests[0]),
                  R"({"task_id":"id1","task_type":"agent_delete","payload":"{\"a\":1}","agent_id":"007",)"
                  R"("create_time":1700000000,"next_attempt_at":1700000100,"coalesce":true,"max_pending":5})");
    }
    {
        // A null agent, a zero next attempt and a zero maximum are left out of the body, whereas
        // an empty payload and a false coalesce are still sent.
        const manager_task_params_t bare {"id2", "scan", nullptr, "", 1, 0, false, 0};
        auto server = registry(200, R"({"result":"created"})");
        // The junk pointer shows that the call itself writes null when the reply has no task_id;
        // starting from null would hide an output left untouched.
        char* id = reinterpret_cast<char*>(1);
        EXPECT_EQ(manager_task_create(&bare, 5, &id), MANAGER_TASK_CREATED);
        EXPECT_EQ(id, nullptr);
        EXPECT_EQ(bodyOf(server->requests().at(0)),
                  R"({"task_id":"id2","task_type":"scan","payload":"","create_time":1,"coalesce":false})");
    }
    struct Case
    {
        int status;
        const char* body;
        int result;
    };
    // A known "result" word decides the outcome even under status 503. An unknown word, a number,
    // an error without a result or a body that isn't JSON gives -1.
    const Case cases[] = {
        {200, R"({"result":"collided","task_id":"id1"})", MANAGER_TASK_COLLIDED},
        {503, R"({"result":"queue_full","error":"queue_full","message":"full"})", MANAGER_TASK_QUEUE_FULL},
        {400, R"({"error":"parsing_error"})", -1},
        {200, R"({"result":"later"})", -1},
        {200, R"({"result":3})", -1},
        {200, "not json", -1},
    };
    for (const auto& c : cases)
    {
        auto server = registry(c.status, c.body);
        EXPECT_EQ(manager_task_create(&params, 5, nullptr), c.result) << c.body;
    }
    // A null payload gives -1, unlike the empty one in bare, which was sent.
    manager_task_params_t missing = params;
    missing.payload = nullptr;
    EXPECT_EQ(manager_task_create(&missing, 5, nullptr), -1);
    EXPECT_EQ(manager_task_create(nullptr, 5, nullptr), -1);
}

TEST_F(ManagerTaskTest, CountAndAgentStatus)
{
    {
        auto server = registry(200, R"({"count":12})");
        EXPECT_EQ(manager_task_count("scan", "pending", 5), 12);
        EXPECT_EQ(bodyOf(server->requests().at(0)), R"({"task_type":"scan","status":"pending"})");
        EXPECT_THAT(server->requests().at(0), HasSubstr("POST /v1/manager-tasks/count "));
    }
    {
        // A count held in a string isn't converted: "12" gives -1, where the number 12 was
        // returned above.
        auto server = registry(200, R"({"count":"12"})");
        EXPECT_EQ(manager_task_count("scan", "pending", 5), -1);
    }
    EXPECT_EQ(manager_task_count(nullptr, "pending", 5), -1);

    struct Case
    {
        int status;
        const char* body;
        int result;
    };
    // A 200 reply without "task" means none exists and gives 0; pending and claimed both give 1,
    // completed gives 2. A 404 or a task without a text status is a failure, -1, and must not be
    // read as "no task".
    const Case cases[] = {
        {404, R"({"error":"not_found"})", -1},
        {200, R"({})", 0},
        {200, R"({"task":{"status":"claimed"}})", 1},
        {200, R"({"task":{"status":"pending"}})", 1},
        {200, R"({"task":{"status":"completed"}})", 2},
        {200, R"({"task":{"status":7}})", -1},
        {200, R"({"task":{}})", -1},
    };
    for (const auto& c : cases)
    {
        auto server = registry(c.status, c.body);
        EXPECT_EQ(manager_task_agent_status("007", "upgrade", 5), c.result) << c.body;
        EXPECT_EQ(bodyOf(server->requests().at(0)), R"({"agent_id":"007","task_type":"upgrade"})");
    }
}

TEST_F(ManagerTaskTest, StoppedRegistryGivesNoAnswer)
{
    // Raises debug logging to at least 1 before the log line is looked for. The level belongs to
    // the process, so it stays raised for tests that run later.
    while (log_get_debug_level() < 1)
    {
        log_increase_debug();
    }
    // Starts at -1 so that the 0 checked below proves the call wrote it: 0 stands for no HTTP
    // reply.
    int64_t status = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager_task_request("/v1/manager-tasks/count", cJSON_CreateObject(), 1, &status), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Manager task request '/v1/manager-tasks/count' did not reach the task manager."));
    EXPECT_EQ(status, 0);

    auto server = registry(500, R"({"error":"internal"})");
    // An HTTP error is still an answer: the parsed body comes back along with status 500, and the
    // caller must delete it. Null is thus kept for the case without a reply.
    cJSON* answer = manager_task_request("/v1/manager-tasks/count", cJSON_CreateObject(), 0, &status);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(status, 500);
    cJSON_Delete(answer);
}
} // namespace
