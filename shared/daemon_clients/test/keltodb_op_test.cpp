// Tests of the kdb.sock client against a fake database daemon: frames, status words, parsed
// answers, room for the NUL, reconnects, the attempts' waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include <daemon_clients/keltodb_op.h>

#include <testkit/fakeKeltoDb.hpp>
#include <testkit/tempHome.hpp>

using ::testing::ElementsAre;

namespace
{
std::vector<unsigned int> g_slept;

void recordSleep(int64_t ms)
{
    g_slept.push_back(static_cast<unsigned int>(ms / 1000));
}

class KdbClient : public testkit::TempHomeTest
{
protected:
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        g_slept.clear();
        static const kelto_clock_t clock {nullptr, nullptr, recordSleep};
        kdbc_set_clock(&clock);
    }
    void TearDown() override
    {
        kdbc_set_clock(nullptr);
        testkit::TempHomeTest::TearDown();
    }
    std::vector<char> m_answer = std::vector<char>(65536, '\0');
};

TEST_F(KdbClient, AQueryIsOneFrameWithItsNul)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, [](const std::string&) { return std::string("ok "); });
    int sock = -1;
    ASSERT_EQ(kdbc_query_ex(&sock, "global commit", m_answer.data(), m_answer.size()), 0);
    ASSERT_GE(sock, 0);
    const auto frames = daemon.rawBytes();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0], std::string("\x0e\x00\x00\x00global commit\x00", 18));
    kdbc_close(&sock);
    EXPECT_EQ(sock, -1);
    EXPECT_EQ(kdbc_close(&sock), 0);
}

TEST_F(KdbClient, StatusWords)
{
    const struct
    {
        const char* answer;
        int status;
        const char* payload;
    } cases[] = {
        {"ok [1]", KDBC_OK, "[1]"},     {"ok", KDBC_OK, "ok"},        {"due [2]", KDBC_DUE, "[2]"},
        {"err a b", KDBC_ERROR, "a b"}, {"ign x", KDBC_IGNORE, "x"},  {"OK [1]", KDBC_UNKNOWN, "[1]"},
        {"", KDBC_UNKNOWN, ""},         {"okay 1", KDBC_UNKNOWN, "1"},
    };
    for (const auto& c : cases)
    {
        std::string text = c.answer;
        char* payload = nullptr;
        EXPECT_EQ(kdbc_parse_result(text.data(), &payload), c.status) << c.answer;
        EXPECT_STREQ(payload, c.payload) << c.answer;
    }
}

TEST_F(KdbClient, ParsedAnswersThroughTheDaemon)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, 
        [](const std::string& query) -> std::optional<std::string>
        {
            if (query == "silent")
            {
                return std::nullopt;
            }
            return query;
        });
    int sock = -1;
    char* payload = nullptr;
    EXPECT_EQ(kdbc_query_parse(&sock, "err no such table", m_answer.data(), m_answer.size(), &payload), KDBC_ERROR);
    EXPECT_STREQ(payload, "no such table");
    cJSON* json = kdbc_query_parse_json(&sock, "ok [{\"id\":1}]", m_answer.data(), m_answer.size());
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(json), 1);
    cJSON_Delete(json);
    EXPECT_EQ(kdbc_query_parse_json(&sock, "ok", m_answer.data(), m_answer.size()), nullptr);
    EXPECT_EQ(kdbc_query_parse_json(&sock, "ok {bad", m_answer.data(), m_answer.size()), nullptr);
    EXPECT_EQ(kdbc_query_parse_json(&sock, "due []", m_answer.data(), m_answer.size()), nullptr);
    // No answer at all, also on a new connection, is no answer: not an empty one.
    std::fill(m_answer.begin(), m_answer.end(), '\0');
    EXPECT_EQ(kdbc_query_parse(&sock, "silent", m_answer.data(), m_answer.size(), &payload), KDBC_ERROR);
    EXPECT_EQ(payload, nullptr);
    kdbc_close(&sock);
}

TEST_F(KdbClient, AnAnswerMustLeaveRoomForItsNul)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, [](const std::string& query) { return std::string(std::stoul(query), 'x'); });
    int sock = -1;
    ASSERT_EQ(kdbc_query_ex(&sock, "65535", m_answer.data(), m_answer.size()), 0);
    EXPECT_EQ(strlen(m_answer.data()), 65535U);
    kdbc_close(&sock);
    EXPECT_EQ(kdbc_query_ex(&sock, "65536", m_answer.data(), m_answer.size()), -1);
    EXPECT_EQ(sock, -1); // the rest of that answer is never read as the next one
    ASSERT_EQ(kdbc_query_ex(&sock, "3", m_answer.data(), m_answer.size()), 0);
    EXPECT_STREQ(m_answer.data(), "xxx");
    kdbc_close(&sock);
}

TEST_F(KdbClient, ARestartedDaemonIsReconnectedOnce)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK, [](const std::string&) { return std::string("ok done"); });
    int sock = -1;
    ASSERT_EQ(kdbc_query_ex(&sock, "global first", m_answer.data(), m_answer.size()), 0);
    daemon.restart();
    ASSERT_EQ(kdbc_query_ex(&sock, "global second", m_answer.data(), m_answer.size()), 0);
    EXPECT_STREQ(m_answer.data(), "ok done");
    EXPECT_GE(sock, 0);
    EXPECT_THAT(daemon.queries(), ElementsAre("global first", "global second"));
    kdbc_close(&sock);
}

// The daemon closes an idle connection the moment a request arrives on it: it
// reads the request and answers nothing. The request is sent again on a new
// connection, as after a refused send.
TEST_F(KdbClient, AConnectionClosedWithoutAnAnswerIsReconnectedOnce)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK);
    bool closed = false;
    daemon.setScript([&](const std::string& command) {
        testkit::FakeKdbReply reply {"ok done"};
        reply.close = command == "global second" && !closed;
        closed = closed || reply.close;
        return reply;
    });
    int sock = -1;
    ASSERT_EQ(kdbc_query_ex(&sock, "global first", m_answer.data(), m_answer.size()), 0);
    ASSERT_EQ(kdbc_query_ex(&sock, "global second", m_answer.data(), m_answer.size()), 0);
    EXPECT_STREQ(m_answer.data(), "ok done");
    ASSERT_EQ(kdbc_query_ex(&sock, "global third", m_answer.data(), m_answer.size()), 0);
    EXPECT_THAT(daemon.queries(), ElementsAre("global first", "global second", "global second", "global third"));
    EXPECT_EQ(daemon.connectionsAccepted(), 2U);
    kdbc_close(&sock);
}

// The daemon cannot tell a resend from a new request by its text: a change carries an id
// after its NUL, the same on each resend, so the daemon runs it once. A read carries none.
TEST_F(KdbClient, AChangeIsSentAgainUnderOneIdAndAReadWithoutOne)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK);
    std::atomic<int> closes {0};
    daemon.setScript([&](const std::string& command) {
        testkit::FakeKdbReply reply {"ok"};
        reply.close = command == "global insert-agent-group g" && closes++ == 0;
        return reply;
    });
    int sock = -1;
    for (const char* query : {"global insert-agent-group g", "global insert-agent-group g", "global select-groups"})
    {
        ASSERT_EQ(kdbc_query_ex(&sock, query, m_answer.data(), m_answer.size()), 0) << query;
    }
    kdbc_close(&sock);
    const auto commands = daemon.commands();
    ASSERT_EQ(commands.size(), 4U);
    const std::string text("global insert-agent-group g\0", 28);
    ASSERT_EQ(commands[0].substr(0, text.size()), text);
    const std::string id = commands[0].substr(text.size());
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    EXPECT_EQ(commands[1], commands[0]);
    EXPECT_NE(commands[2], commands[0]); // a new request of the same text
    EXPECT_EQ(commands[3], std::string("global select-groups\0", 21));
}

// A daemon going away takes a connection and resets it before the next one answers: the
// request goes again until one answers, within the caller's time.
TEST_F(KdbClient, ALostConnectionIsReconnectedUntilTheDaemonAnswers)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK);
    std::atomic<int> closes {0};
    daemon.setScript([&](const std::string&) {
        testkit::FakeKdbReply reply {"ok done"};
        reply.close = closes++ < 4;
        return reply;
    });
    int sock = -1;
    ASSERT_EQ(kdbc_query_ex(&sock, "global delete-agent 3", m_answer.data(), m_answer.size()), 0);
    EXPECT_STREQ(m_answer.data(), "ok done");
    EXPECT_EQ(daemon.connectionsAccepted(), 5U);
    kdbc_close(&sock);
    // One that never answers is given up once the time is spent.
    closes = -1000;
    EXPECT_EQ(kdbc_query_ex_timeout(&sock, "global delete-agent 3", m_answer.data(), m_answer.size(), 1), -1);
    EXPECT_LT(sock, 0);
}

// An answer that comes after the caller stopped waiting belongs to that query: the next one
// is asked on a new connection and gets its own answer.
TEST_F(KdbClient, AnAnswerTooLateIsNotTakenForTheNextOne)
{
    testkit::FakeKeltoDb daemon(KDB_LOCAL_SOCK);
    daemon.setScript([&](const std::string& command) {
        testkit::FakeKdbReply reply {"ok " + command};
        if (command == "global get-agent-info 1")
        {
            reply.delay = std::chrono::milliseconds(1500);
        }
        return reply;
    });
    int sock = kdbc_connect_timeout(1);
    ASSERT_GE(sock, 0);
    EXPECT_NE(kdbc_query_ex_timeout(&sock, "global get-agent-info 1", m_answer.data(), m_answer.size(), 1), 0);
    EXPECT_LT(sock, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // the late answer is sent meanwhile
    ASSERT_EQ(kdbc_query_ex_timeout(&sock, "global get-agent-info 2", m_answer.data(), m_answer.size(), 1), 0);
    EXPECT_STREQ(m_answer.data(), "ok global get-agent-info 2");
    kdbc_close(&sock);
}

// The caller's connection has a receive time-out; the daemon closes it (idle) and then takes
// the new connection and never answers: the new connection keeps the time-out.
TEST_F(KdbClient, AReconnectedConnectionKeepsItsTimeouts)
{
    auto daemon = std::make_unique<testkit::FakeKeltoDb>(KDB_LOCAL_SOCK);
    std::atomic<int> seen {0};
    daemon->setScript([&](const std::string&) {
        testkit::FakeKdbReply reply;
        reply.close = seen++ == 0;
        reply.silent = !reply.close;
        return reply;
    });
    int sock = kdbc_connect_timeout(1);
    ASSERT_GE(sock, 0);
    auto asked = std::async(std::launch::async, [&] {
        return kdbc_query_ex(&sock, "global delete-agent 3", m_answer.data(), m_answer.size());
    });
    const bool answered = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the query waits for an answer that never comes";
    daemon.reset(); // frees a query still waiting
    EXPECT_NE(asked.get(), 0);
    EXPECT_LT(sock, 0);
}

TEST_F(KdbClient, FiveAttemptsWaitOneToFiveSeconds)
{
    EXPECT_LT(kdbc_connect(), 0);
    EXPECT_THAT(g_slept, ElementsAre(1U, 2U, 3U, 4U, 5U));
    g_slept.clear();
    int sock = -1;
    EXPECT_EQ(kdbc_query_ex(&sock, "global commit", m_answer.data(), m_answer.size()), -2);
    EXPECT_LT(sock, 0); // the next query connects again
    EXPECT_EQ(g_slept.size(), 5U);
    EXPECT_EQ(kdbc_connect_with_attempts(0), -1);
    EXPECT_EQ(kdbc_connect_timeout(1), -1);
}
} // namespace
