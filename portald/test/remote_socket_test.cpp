// Tests of the local command socket over socket pairs: command codes, stats and options,
// group assignment, text requests, and oversized, empty or stalled requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <cjson/cJSON.h>
#include <sys/socket.h>
#include <unistd.h>

#include <daemon_clients/keltodb_op.h>
#include <portald/remote_socket.h>
#include <testkit/fakeKeltoDb.hpp>
#include <tv_net/tv_net.h>

#include "fakeAgent.hpp"
#include "portaldFixture.hpp"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{
// Feeds whole connections to the command socket's handler through serve(). The relay is started as
// well, because text requests are passed on to agents, and the legacy listener is off unless a
// test turns it on.
class RemoteSocket : public PortaldHome
{
protected:
    // The value 7 is looked for again in the answer to getconfig for the "internal" section.
    std::string options() const override { return "portald.request_pool=7\n"; }
    void SetUp() override
    {
        PortaldHome::SetUp();
        req_init();
        portald_remote.legacy_enabled = 0;
    }
    void TearDown() override
    {
        // The time-out override outlives the fixture, so the 200 ms of the stalled request must be
        // undone before the next test.
        TEST_remcom_set_request_timeout_ms(0);
        PortaldHome::TearDown();
    }

    // Serves one connection fed with the given bytes; what came back, and whether
    // the connection was closed.
    static std::string serve(const std::string& bytes, bool* closed = nullptr)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // The bytes are queued before the handler is called, so they must all fit in the socket
        // buffer; the longest request is 65540 bytes with its header. A short send fails here.
        EXPECT_EQ(send(pair[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        // pair[1] stays open meanwhile, so an incomplete request looks stalled to the handler, not
        // ended.
        TEST_remcom_serve(pair[0]);
        TV_SetRecvTimeout(pair[1], 5, 0);
        std::string answer(65537, '\0');
        const int got = TV_RecvSecureTCP(pair[1], answer.data(), 65536);
        // No answer and a failed read both come back as an empty string.
        answer.resize(got > 0 ? static_cast<size_t>(got) : 0);
        if (closed != nullptr)
        {
            // Read after the answer, since only then does a result of zero mean that nothing but
            // the end of the connection is left.
            char rest = 0;
            *closed = recv(pair[1], &rest, 1, 0) == 0;
        }
        close(pair[1]);
        return answer;
    }
};

TEST_F(RemoteSocket, CommandsAnswerWithTheirCodes)
{
    // The rows follow the order of the checks: JSON, command, parameters, then the values inside.
    // A value of the wrong type counts as missing: command 5 is an empty command, an array is
    // empty parameters, and agent 1 as a number is invalid. Text after the closing brace is
    // ignored.
    const struct
    {
        const char* request;
        const char* answer;
    } cases[] = {
        {"{", R"({"error":2,"message":"Invalid JSON input","data":{}})"},
        {"{\"command\":", R"({"error":2,"message":"Invalid JSON input","data":{}})"},
        {R"({"command": 5})", R"({"error":3,"message":"Empty command","data":{}})"},
        {R"({"parameters": {}})", R"({"error":3,"message":"Empty command","data":{}})"},
        {R"({"command": "restart"})", R"({"error":4,"message":"Unrecognized command","data":{}})"},
        {R"({"command": "getconfig"})", R"({"error":5,"message":"Empty parameters","data":{}})"},
        {R"({"command": "assigngroup", "parameters": []})", R"({"error":5,"message":"Empty parameters","data":{}})"},
        {R"({"command": "getconfig", "parameters": {"section": 1}})",
         R"({"error":6,"message":"Empty section","data":{}})"},
        {R"({"command": "getconfig", "parameters": {"section": "syscheck"}})",
         R"({"error":7,"message":"Unrecognized or not configured section","data":{}})"},
        {R"({"command": "assigngroup", "parameters": {"agent": "001"}})",
         R"({"error":8,"message":"Invalid agent or md5 parameter","data":{}})"},
        {R"({"command": "assigngroup", "parameters": {"agent": 1, "md5": "x"}})",
         R"({"error":8,"message":"Invalid agent or md5 parameter","data":{}})"},
        {R"({"command": "getconfig", "parameters": {"section": "remote"}} trailing)",
         R"({"error":0,"message":"ok","data":{"remote":{}}})"},
        {R"({"command": "getconfig", "parameters": {"section": "global"}})",
         R"({"error":0,"message":"ok","data":{"global":{}}})"},
    };
    // Listens on the database socket so that a query sent by mistake would be recorded.
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK);
    for (const auto& c : cases)
    {
        bool closed = false;
        EXPECT_EQ(serve(framed(c.request), &closed), c.answer) << c.request;
        EXPECT_TRUE(closed) << c.request;
    }
    EXPECT_TRUE(kdb.queries().empty()) << "no command above reaches the database";
}

TEST_F(RemoteSocket, StatsAndInternalOptions)
{
    // The parameters are a bare number, which getstats accepts although getconfig and assigngroup
    // want an object.
    cJSON* stats = cJSON_Parse(serve(framed(R"({"command": "getstats", "parameters": 3})")).c_str());
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(stats, "error")->valueint, 0);
    EXPECT_NE(cJSON_GetObjectItem(cJSON_GetObjectItem(stats, "data"), "metrics"), nullptr);
    cJSON_Delete(stats);

    cJSON* internal =
        cJSON_Parse(serve(framed(R"({"command": "getconfig", "parameters": {"section": "internal"}})")).c_str());
    // cJSON_GetObjectItem gives null for a null parent, so a missing level ends in the assertion
    // below and not in a crash. The result points into the parsed tree and is valid until
    // cJSON_Delete.
    const cJSON* options = cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(internal, "data"), "internal"), "portald");
    ASSERT_NE(options, nullptr);
    // An option added to or removed from the answer changes this count, and the next line pins
    // which one comes first.
    EXPECT_EQ(cJSON_GetArraySize(options), 36);
    EXPECT_STREQ(options->child->string, "recv_counter_flush");
    EXPECT_EQ(cJSON_GetObjectItem(options, "request_pool")->valueint, 7);
    EXPECT_NE(cJSON_GetObjectItem(options, "debug"), nullptr);
    cJSON_Delete(internal);
}

TEST_F(RemoteSocket, AssignGroupWritesDefaultForAnAgentWithoutGroups)
{
    testkit::FakeKeltoDb kdb(KDB_LOCAL_SOCK);
    EXPECT_EQ(serve(framed(R"({"command":"assigngroup","parameters":{"agent":"001","md5":"ab12"}})")),
              R"({"error":0,"message":"ok","data":{"group":"default"}})");
    const auto queries = kdb.queries();
    // The whole assignment is a single query, which carries both the group name and the empty_only
    // mode.
    ASSERT_EQ(queries.size(), 1U);
    EXPECT_THAT(queries[0], StartsWith("global set-agent-groups "));
    EXPECT_THAT(queries[0], HasSubstr("empty_only"));
    EXPECT_THAT(queries[0], HasSubstr("\"default\""));
}

TEST_F(RemoteSocket, TextRequestsNeedTheLegacyListener)
{
    bool closed = false;
    // Refused before any agent is involved; the fake agent is created only for the second request.
    EXPECT_EQ(serve(framed("001 getconfig client"), &closed), "err Legacy delivery disabled");
    EXPECT_TRUE(closed);
    // Read for each connection, so the change takes effect without a new start.
    portald_remote.legacy_enabled = 1;
    FakeAgent agent(0, REMOTE_TCP, [](const std::string&) { return std::vector<std::string> {"ok client"}; });
    EXPECT_EQ(serve(framed("001 getconfig client"), &closed), "ok client");
    EXPECT_TRUE(closed);
}

TEST_F(RemoteSocket, OversizedEmptyAndStalledRequestsGetNoAnswer)
{
    bool closed = false;
    std::string header(4, '\0');
    // One more than the largest accepted length. The header is made by hand because framed()
    // writes the true size of its payload.
    const uint32_t tooLong = 65537;
    memcpy(header.data(), &tooLong, 4);
    ::testing::internal::CaptureStderr();
    // The length alone gets the request dropped, although the body behind it is a valid command.
    EXPECT_EQ(serve(header + "{\"command\":\"getstats\"}", &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("response size is bigger than expected"));

    // Four zero bytes: a complete header that announces no body.
    EXPECT_EQ(serve(framed(""), &closed), "");
    EXPECT_TRUE(closed);

    // A frame of exactly 65536 bytes is read whole.
    std::string largest = R"({"command":"getstats"})";
    // Padded with spaces, which JSON allows after the object, so the command stays valid at the
    // full length.
    largest.resize(65536, ' ');
    EXPECT_THAT(serve(framed(largest)), StartsWith(R"({"error":0,)"));

    TEST_remcom_set_request_timeout_ms(200);
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    // The whole frame is 26 bytes, 4 of header and 22 of text. Ten bytes give the header and 6
    // characters, and the handler waits for 16 more that never come.
    EXPECT_EQ(serve(framed("{\"command\":\"getstats\"}").substr(0, 10), &closed), "");
    EXPECT_TRUE(closed);
    // Well above the 200 ms set, yet short enough to show that the override was used.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("At TV_RecvSecureTCP(): '"));
}
} // namespace
