// Tests of KeltoDBClient against a stand-in database socket: frames, update commands,
// answers, a full queue, late answers, requests that expire while queued, lost answers resent.
#include <atomic>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <portald/control/keltoDBClient.hpp>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <portald/testsupport/fakeKeltoDb.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>
#include <testkit/socketVocabulary.hpp>

#include "controlTestSupport.hpp"

namespace portald::control
{
namespace
{
using namespace std::chrono_literals;
using testsupport::FakeKdbReply;
using testsupport::FakeKeltoDb;
using ::testing::ElementsAre;
using kdb_vocabulary::request;
namespace words = kdb_vocabulary;

// Runs a client against an in-process database socket that records frames and answers from a
// script, to pin down the bytes sent, how answers map to SocketError, and what becomes of requests
// under load, loss and stop. The fixture holds the socket, the fake daemon and the metrics. A test
// sets a script where the default will not do, makes a client, sends requests and waits on a
// collector that the callbacks fill. Most tests use one connection, so requests are served one
// after another and the order of commands and outcomes can be checked. framed builds the expected
// bytes of one frame.
std::string framed(const std::string& payload)
{
    std::string bytes(4, '\0');
    const auto size = static_cast<std::uint32_t>(payload.size());
    // The length counts the payload only, not its own four bytes. On a little-endian machine "abc"
    // becomes 3, 0, 0, 0 and then the text.
    std::memcpy(bytes.data(), &size, 4);
    return bytes + payload;
}

class KeltoDBClientTest : public ::testing::Test
{
protected:
    // One connection by default keeps commands in call order. The pointer lets a test destroy the
    // client early and look at the results afterwards.
    std::unique_ptr<KeltoDBClient> makeClient(unsigned connections = 1, unsigned deadlineMs = 3000,
                                              unsigned maxQueue = 100)
    {
        return std::make_unique<KeltoDBClient>(socketPath, connections, deadlineMs, maxQueue, metrics.metrics);
    }

    // The texts of the commands the client sent, once count of them arrived.
    std::vector<std::string> sent(std::size_t count)
    {
        // EXPECT_TRUE and not ASSERT_TRUE, because the fatal form cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(kdb.waitForCommands(count));
        return kdb.queries();
    }

    // The order matters: the path needs the directory and the fake daemon needs the path. Clients
    // live in the test bodies, so they are gone before the daemon and the metrics they refer to.
    testsupport::TemporaryDirectory home {"kdb-client"};
    std::string socketPath {home / "kdb.sock"};
    FakeKeltoDb kdb {socketPath};
    test::MetricsFixture metrics;
};

TEST_F(KeltoDBClientTest, FramesAreByteForByte)
{
    auto client = makeClient();
    test::Outcomes<SocketError> outcomes;
    client->updateKeepalive(12, "active", "synced", [&](SocketError e) { outcomes.add(e); });
    ASSERT_TRUE(outcomes.waitFor(1));
    client->getAgentGroups(12, [&](SocketError e, std::vector<std::string>) { outcomes.add(e); });
    ASSERT_TRUE(outcomes.waitFor(2));
    // A change carries a request id after its text's NUL, a read none.
    const std::string keepalive =
        R"(global update-keepalive {"connection_status":"active","id":12,"sync_status":"synced"})";
    // Fixes the length of the text, since the request id is cut out of the raw command by
    // position: 85 characters, one NUL, then the id from offset 86.
    ASSERT_EQ(keepalive.size(), 85U);
    const std::string id = kdb.commands().at(0).substr(keepalive.size() + 1);
    EXPECT_FALSE(id.empty());
    EXPECT_LE(id.size(), kdb_vocabulary::kRequestIdMax);
    EXPECT_EQ(id.find_first_not_of(kdb_vocabulary::kRequestIdDigits), std::string::npos) << id;
    EXPECT_THAT(kdb.rawBytes(),
                ElementsAre(framed(keepalive + '\0' + id) + framed("global select-agent-group 12")));
    const auto length = static_cast<char>(keepalive.size() + 1 + id.size());
    // The first byte is 86 plus the length of the id and the next three are zero. That pins
    // little-endian order, which framed alone cannot do because it copies in the machine's own
    // order.
    EXPECT_EQ(kdb.rawBytes()[0].substr(0, 4), std::string({length, '\0', '\0', '\0'}));
    EXPECT_THAT(outcomes.values(), ElementsAre(SocketError::Ok, SocketError::Ok));
}

TEST_F(KeltoDBClientTest, UpdateCommands)
{
    auto client = makeClient();
    // Outcomes do not matter in this test; sent() waits for the commands to arrive instead.
    const auto ignore = [](SocketError) {};
    HostInfo host {"h", "x86_64", "10.0.0.1", "Ubuntu", "22.04 LTS", "ubuntu", ""};
    // An empty connection status leaves its key out of the command altogether, as the first
    // expected text shows.
    client->updateStatusCode(0, AgentStatusCode::InvalidVersion, "N/A", "", "synced", ignore);
    // The largest 32-bit id must come out as 4294967295, not as a negative number.
    client->updateStatusCode(4294967295U, AgentStatusCode::Accepted, "v5.0.0", "pending", "syncreq_status", ignore);
    client->updateConnectionStatus(3, AgentStatusCode::Shutdown, "disconnected", "synced", ignore);
    // With no host given, none of the agent_ip and os_ keys appear.
    client->updateAgentData(7, "v5.0.0", "active", "synced", nullptr, ignore);
    client->updateAgentData(7, "v5.0.0", "active", "syncreq", &host, ignore);
    // An empty osType left the os_type key out of the command before. Now that it is set, the key
    // shows up in the next one.
    host.osType = "linux";
    client->updateAgentData(7, "v5.0.0", "active", "syncreq", &host, ignore);
    const auto commands = sent(6);
    // The texts are compared whole, so key order counts too. "22.04 LTS" is split into the strings
    // "22" and "04", which keeps the leading zero.
    EXPECT_THAT(
        commands,
        ElementsAre(
            request(words::kUpdateStatusCode, R"({"id":0,"status_code":1,"sync_status":"synced","version":"N/A"})"),
            request(words::kUpdateStatusCode, R"({"connection_status":"pending","id":4294967295,"status_code":0,"sync_status":"syncreq_status","version":"v5.0.0"})"),
            request(words::kUpdateConnectionStatus, R"({"connection_status":"disconnected","id":3,"status_code":3,"sync_status":"synced"})"),
            request(words::kUpdateAgentData, R"({"connection_status":"active","id":7,"sync_status":"synced","version":"v5.0.0"})"),
            request(words::kUpdateAgentData, R"({"agent_ip":"10.0.0.1","connection_status":"active","id":7,"os_arch":"x86_64","os_major":"22","os_minor":"04","os_name":"Ubuntu","os_platform":"ubuntu","os_version":"22.04 LTS","sync_status":"syncreq","version":"v5.0.0"})"),
            request(words::kUpdateAgentData, R"({"agent_ip":"10.0.0.1","connection_status":"active","id":7,"os_arch":"x86_64","os_major":"22","os_minor":"04","os_name":"Ubuntu","os_platform":"ubuntu","os_type":"linux","os_version":"22.04 LTS","sync_status":"syncreq","version":"v5.0.0"})")));
    // Each held to kdb.sock's vocabulary, with the keep-alive and the group read.
    client->updateKeepalive(12, "active", "synced", ignore);
    client->getAgentGroups(12, [](SocketError, std::vector<std::string>) {});
    client->getMembershipGeneration([](SocketError, std::uint64_t) {});
    // Three more commands make nine. The list holds all commands since the start, so the six above
    // are checked against the vocabulary as well.
    for (const std::string& command : sent(9))
    {
        EXPECT_EQ(testkit::kdbUndeclared(command), "");
    }
}

TEST_F(KeltoDBClientTest, OsVersionSplit)
{
    // The major part is the run of digits at the start; the minor part is the digits after a dot
    // or after "-SP" in either case. "10.0.19045" gives 10 and 0, and the rest is dropped. "9 SP1"
    // has a space where the hyphen would be, so it has no minor, and "Ubuntu 22.04" does not start
    // with a digit, so it has neither.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases {
        {"10.0.19045", "10", "0"}, {"22.04 LTS", "22", "04"}, {"5-SP2", "5", "2"},     {"5-sp3", "5", "3"},
        {"7", "7", ""},            {"Ubuntu 22.04", "", ""}, {"", "", ""},           {"6-SP", "6", ""},
        {"8.", "8", ""},           {"9 SP1", "9", ""}};
    auto client = makeClient();
    for (const auto& [version, major, minor] : cases)
    {
        HostInfo host;
        host.osVersion = version;
        // The host dies with this iteration while its request may still be queued, so the client
        // has to be done reading it when the call returns.
        client->updateAgentData(1, "v1", "active", "synced", &host, [](SocketError) {});
    }
    const auto commands = sent(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const auto& [version, major, minor] = cases[i];
        // Skips the command's name: the JSON document starts at the first brace.
        const auto document = nlohmann::json::parse(commands[i].substr(commands[i].find('{')));
        EXPECT_EQ(document["os_major"], major) << version;
        EXPECT_EQ(document["os_minor"], minor) << version;
    }
}

TEST(KeltoDBClientAnswers, IsOkAndPayload)
{
    // "ok" counts only as a whole word, alone or followed by a space, so "okay" and "ok[]" are
    // refused. Exactly one space is removed from the payload: "ok  x" leaves " x".
    const std::vector<std::tuple<std::string, bool, std::string>> cases {
        {"ok", true, ""},           {"ok ", true, ""},        {"ok []", true, "[]"}, {"okay", false, ""},
        {"OK", false, ""},          {"ok[]", false, ""},      {"err x", false, ""},  {"", false, ""},
        {"ok  x", true, " x"}};
    for (const auto& [answer, ok, payload] : cases)
    {
        EXPECT_EQ(KeltoDBClient::isOk(answer), ok) << answer;
        // The payload is asked for only where isOk holds; nothing is expected of it for other
        // answers.
        if (ok)
        {
            EXPECT_EQ(KeltoDBClient::getPayload(answer), payload) << answer;
        }
    }
}

TEST_F(KeltoDBClientTest, GroupAnswers)
{
    // Names are split at commas and empty ones dropped, so "a,,b," gives a and b. Valid JSON of
    // another shape means no groups and is still Ok, while broken JSON, a group that is not a
    // string, or an err answer is InvalidResponse.
    const std::vector<std::tuple<std::string, SocketError, std::vector<std::string>>> cases {
        {R"(ok [{"group":"default,web"}])", SocketError::Ok, {"default", "web"}},
        {R"(ok [{"group":"a,,b,"}])", SocketError::Ok, {"a", "b"}},
        {"ok []", SocketError::Ok, {}},
        {"ok", SocketError::Ok, {}},
        {R"(ok [{"other":1}])", SocketError::Ok, {}},
        {R"(ok {"group":"a"})", SocketError::Ok, {}},
        {"ok {", SocketError::InvalidResponse, {}},
        {R"(ok [{"group":5}])", SocketError::InvalidResponse, {}},
        {"err no such agent", SocketError::InvalidResponse, {}},
    };
    std::atomic<std::size_t> next {0};
    // Answers go out by order of arrival, so each request must finish before the next is made, or
    // answers and cases would drift apart. The counter is atomic because the script does not run
    // on the test's thread.
    kdb.setScript([&](const std::string&) { return FakeKdbReply {std::get<0>(cases[next++])}; });
    auto client = makeClient();
    for (const auto& [answer, error, groups] : cases)
    {
        test::Outcomes<std::pair<SocketError, std::vector<std::string>>> outcome;
        client->getAgentGroups(5, [&](SocketError e, std::vector<std::string> g) { outcome.add({e, g}); });
        ASSERT_TRUE(outcome.waitFor(1)) << answer;
        EXPECT_EQ(outcome.values()[0].first, error) << answer;
        EXPECT_EQ(outcome.values()[0].second, groups) << answer;
    }
}

TEST_F(KeltoDBClientTest, MembershipGenerationAnswers)
{
    // A daemon that does not know the command refuses it with an err answer.
    const std::vector<std::tuple<std::string, SocketError, std::uint64_t>> cases {
        {"ok 1798412345678901234", SocketError::Ok, 1798412345678901234ULL},
        {"ok 18446744073709551615", SocketError::Ok, 18446744073709551615ULL},
        {"ok 0", SocketError::Ok, 0},
        {"ok 18446744073709551616", SocketError::InvalidResponse, 0},
        {"ok -1", SocketError::InvalidResponse, 0},
        {"ok 12 ", SocketError::InvalidResponse, 0},
        {"ok 0x12", SocketError::InvalidResponse, 0},
        {"ok", SocketError::InvalidResponse, 0},
        {"ok []", SocketError::InvalidResponse, 0},
        {"err Invalid DB query syntax, near 'get-membership-generation'", SocketError::InvalidResponse, 0},
    };
    std::atomic<std::size_t> next {0};
    kdb.setScript([&](const std::string&) { return FakeKdbReply {std::get<0>(cases[next++])}; });
    auto client = makeClient();
    for (const auto& [answer, error, generation] : cases)
    {
        test::Outcomes<std::pair<SocketError, std::uint64_t>> outcome;
        client->getMembershipGeneration([&](SocketError e, std::uint64_t g) { outcome.add({e, g}); });
        ASSERT_TRUE(outcome.waitFor(1)) << answer;
        EXPECT_EQ(outcome.values()[0].first, error) << answer;
        EXPECT_EQ(outcome.values()[0].second, generation) << answer;
    }
    // Compared with the raw commands: this is a read, so nothing follows its text.
    EXPECT_THAT(kdb.commands(), ::testing::Each(request(words::kGetMembershipGeneration)));
}

TEST_F(KeltoDBClientTest, FullQueueAnswersOnTheCallingThread)
{
    // The delay keeps the only connection busy with the first request while the other two are
    // made.
    kdb.setScript([](const std::string&) { return FakeKdbReply {"ok", 300ms}; });
    auto client = makeClient(1, 3000, 1);
    test::Outcomes<SocketError> outcomes;
    client->query("first", [&](SocketError e, const std::string&) { outcomes.add(e); });
    // Once the daemon has the first command, that request has left the queue. The second then
    // takes the single place and the third finds none.
    ASSERT_TRUE(kdb.waitForCommands(1));
    client->query("second", [&](SocketError e, const std::string&) { outcomes.add(e); });
    bool calledBeforeReturn = false;
    const auto caller = std::this_thread::get_id();
    client->query("third",
                  [&](SocketError e, const std::string&)
                  {
                      // Were the callback run on a worker's thread, the ids would differ and the
                      // flag would stay false.
                      calledBeforeReturn = std::this_thread::get_id() == caller;
                      outcomes.add(e);
                  });
    EXPECT_TRUE(calledBeforeReturn);
    ASSERT_TRUE(outcomes.waitFor(3));
    // The refusal comes first although it was asked for last, because the first answer is held
    // back for 300 ms.
    EXPECT_THAT(outcomes.values(), ElementsAre(SocketError::QueueFull, SocketError::Ok, SocketError::Ok));
    EXPECT_EQ(metrics.metrics.kdbError->get(), 1U);
}

TEST_F(KeltoDBClientTest, LateAnswerNeverServesTheNextRequest)
{
    // The answer takes 600 ms against a deadline of 300 ms, so it is still on its way when the
    // next request is made.
    kdb.setScript(
        [](const std::string& command)
        { return command == "slow" ? FakeKdbReply {"ok slow", 600ms} : FakeKdbReply {"ok " + command}; });
    auto client = makeClient(1, 300);
    test::Outcomes<std::pair<SocketError, std::string>> outcomes;
    const auto record = [&](SocketError e, const std::string& answer) { outcomes.add({e, answer}); };
    client->query("slow", record);
    ASSERT_TRUE(outcomes.waitFor(1));
    client->query("fast", record);
    ASSERT_TRUE(outcomes.waitFor(2));
    const auto values = outcomes.values();
    EXPECT_EQ(values[0], std::make_pair(SocketError::Timeout, std::string()));
    EXPECT_EQ(values[1], std::make_pair(SocketError::Ok, std::string("ok fast")));
    // The connection that timed out is given up. Had it been reused, "ok slow" would have been
    // read as the answer to "fast".
    EXPECT_EQ(kdb.connectionsAccepted(), 2U);
}

TEST_F(KeltoDBClientTest, ExpiredWhileQueuedIsNotSentAndTheConnectionStays)
{
    auto client = makeClient(1, 200);
    test::Outcomes<SocketError> outcomes;
    // A slow callback keeps the only worker busy while the next request expires in the queue.
    client->query("busy",
                  [&](SocketError e, const std::string&)
                  {
                      // The sleep outlasts the 200 ms deadline, which for "stale" runs while it is
                      // queued.
                      std::this_thread::sleep_for(300ms);
                      outcomes.add(e);
                  });
    // Only when "busy" has reached the daemon is "stale" queued, so the two cannot change places.
    ASSERT_TRUE(kdb.waitForCommands(1));
    client->query("stale", [&](SocketError e, const std::string&) { outcomes.add(e); });
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_THAT(outcomes.values(), ElementsAre(SocketError::Ok, SocketError::Timeout));
    client->query("after", [&](SocketError e, const std::string&) { outcomes.add(e); });
    ASSERT_TRUE(outcomes.waitFor(3));
    // The expired request never went out. As nothing was left unanswered on the connection, there
    // was no need for a new one either.
    EXPECT_THAT(kdb.commands(), ElementsAre("busy", "after"));
    EXPECT_EQ(kdb.connectionsAccepted(), 1U);
}

TEST_F(KeltoDBClientTest, ConnectionKeptAcrossAnswers)
{
    auto client = makeClient(1);
    test::Outcomes<SocketError> outcomes;
    for (int i = 0; i < 5; ++i)
    {
        client->query("q" + std::to_string(i), [&](SocketError e, const std::string&) { outcomes.add(e); });
    }
    ASSERT_TRUE(outcomes.waitFor(5));
    EXPECT_EQ(kdb.connectionsAccepted(), 1U);
    // The latency gets one sample for each answered request.
    EXPECT_EQ(metrics.metrics.kdbLatency->snapshot().count, 5U);
}

TEST_F(KeltoDBClientTest, HalfAnswerThenCloseIsATimeoutAndTheNextGoesThrough)
{
    // "cut" is cut short however often it is sent, so it can only end at its deadline. The part
    // that did arrive must not pass for an answer.
    kdb.setScript([](const std::string& command)
                  { return FakeKdbReply {"ok " + command, 0ms, false, command == "cut"}; });
    auto client = makeClient(1, 300);
    test::Outcomes<std::pair<SocketError, std::string>> outcomes;
    const auto record = [&](SocketError e, const std::string& answer) { outcomes.add({e, answer}); };
    client->query("cut", record);
    ASSERT_TRUE(outcomes.waitFor(1));
    client->query("whole", record);
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(outcomes.values()[0].first, SocketError::Timeout);
    EXPECT_EQ(outcomes.values()[1], std::make_pair(SocketError::Ok, std::string("ok whole")));
}

// A frame cut by a restart is sent again whole on the new connection, never its rest alone.
TEST_F(KeltoDBClientTest, RestartMidFrameLeavesOnlyWholeFrames)
{
    // With nobody reading, a frame of 4 MiB fills the socket's buffers and the client gets stuck
    // partway through it.
    kdb.pauseReading(true);
    auto client = makeClient(1, 3000);
    test::Outcomes<SocketError> outcomes;
    const std::string big = "global big " + std::string(4 * 1024 * 1024, 'x');
    client->query(big, [&](SocketError e, const std::string&) { outcomes.add(e); });
    // Gives the worker time to get into the frame before the connection goes away.
    std::this_thread::sleep_for(100ms);
    kdb.restart();
    kdb.pauseReading(false);
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.values()[0], SocketError::Ok);
    client->query("global small", [&](SocketError e, const std::string&) { outcomes.add(e); });
    ASSERT_TRUE(outcomes.waitFor(2));
    EXPECT_EQ(outcomes.values()[1], SocketError::Ok);
    // Had only the rest of the frame been sent on the new connection, its first four bytes would
    // have been taken for a length.
    EXPECT_EQ(kdb.badFrames(), 0U);
    const auto commands = kdb.commands();
    ASSERT_EQ(commands.size(), 2U);
    // A plain truth check, so that a failure prints the size and not megabytes of text.
    EXPECT_TRUE(commands[0] == big) << commands[0].size();
    EXPECT_EQ(commands[1], "global small");
}

// The database daemon closes the connection without answering (an idle close crossing the request, a
// restart): each request goes again on a new connection, a change under the same request id, and its
// answer is the one reported; a daemon that never answers still ends in a time-out.
TEST_F(KeltoDBClientTest, LostAnswerIsResentUnderTheSameId)
{
    std::atomic<int> dropped {0};
    kdb.setScript(
        [&](const std::string& command)
        {
            FakeKdbReply reply;
            // The counter goes 0, 1, 2, 3: the first request is dropped and then answered, and so
            // is the second. A command containing "never" is closed on before the counter is
            // touched, so it does not disturb that rhythm.
            reply.close = command.find("never") != std::string::npos || dropped++ % 2 == 0;
            return reply;
        });
    auto client = makeClient(1, 1000);
    test::Outcomes<SocketError> outcomes;
    client->updateKeepalive(12, "active", "synced", [&](SocketError e) { outcomes.add(e); });
    ASSERT_TRUE(outcomes.waitFor(1));
    client->getAgentGroups(12, [&](SocketError e, std::vector<std::string>) { outcomes.add(e); });
    ASSERT_TRUE(outcomes.waitFor(2));
    // "never" is passed as the sync status only to get the word into the command's text, where the
    // script looks for it.
    client->updateStatusCode(12, AgentStatusCode::Shutdown, "v5.0.0", "", "never",
                             [&](SocketError e) { outcomes.add(e); });
    ASSERT_TRUE(outcomes.waitFor(3));
    EXPECT_THAT(outcomes.values(), ElementsAre(SocketError::Ok, SocketError::Ok, SocketError::Timeout));
    const auto commands = kdb.commands();
    // Two tries each for the first two requests, and at least two for the last. How many more fit
    // in before its deadline depends on timing.
    ASSERT_GE(commands.size(), 6U);
    EXPECT_EQ(commands[0], commands[1]) << "the keep-alive again, with its id";
    EXPECT_NE(commands[0].find('\0'), std::string::npos);
    EXPECT_EQ(commands[2], commands[3]);
    EXPECT_EQ(commands[2], "global select-agent-group 12");
    for (std::size_t i = 5; i < commands.size(); ++i)
    {
        EXPECT_EQ(commands[i], commands[4]);
    }
    // The texts differ anyway, so only the parts from the NUL on are compared: each change has an
    // id of its own.
    EXPECT_NE(commands[4].substr(commands[4].find('\0')), commands[0].substr(commands[0].find('\0')));
    // Errors are counted by request, not by try. The two requests that were dropped once and then
    // answered add nothing.
    EXPECT_EQ(metrics.metrics.kdbError->get(), 1U);
}

TEST_F(KeltoDBClientTest, DaemonDownTimesOutEachRequest)
{
    // Stopped before the client exists, so no request ever gets a connection. With two workers and
    // three requests, at least one also waits in the queue, and it has to time out like the
    // others.
    kdb.stop();
    auto client = makeClient(2, 200);
    test::Outcomes<SocketError> outcomes;
    for (int i = 0; i < 3; ++i)
    {
        client->query("q", [&](SocketError e, const std::string&) { outcomes.add(e); });
    }
    ASSERT_TRUE(outcomes.waitFor(3));
    EXPECT_THAT(outcomes.values(), ::testing::Each(SocketError::Timeout));
    EXPECT_EQ(metrics.metrics.kdbError->get(), 3U);
}

TEST_F(KeltoDBClientTest, StopAnswersQueuedAndLaterRequestsStoppedOnce)
{
    kdb.setScript([](const std::string&) { return FakeKdbReply {"ok", 0ms, true}; });
    auto client = makeClient(1, 5000);
    // Written by callbacks without a lock, and read only after client.reset() below. Slots 0 to 2
    // are for the requests made before the stop, slot 3 for the one made after it.
    std::vector<int> calls(4, 0);
    std::vector<SocketError> errors(4, SocketError::Ok);
    for (int i = 0; i < 3; ++i)
    {
        // i is captured by value, since the loop has moved on by the time the callback runs.
        client->query("q",
                      [&, i](SocketError e, const std::string&)
                      {
                          ++calls[i];
                          errors[i] = e;
                      });
    }
    // Makes sure one request is under way when the stop comes, with the others behind it.
    ASSERT_TRUE(kdb.waitForCommands(1));
    const auto start = std::chrono::steady_clock::now();
    client->stop();
    // The deadline is five seconds, so returning within one shows that stop() does not wait it
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    client->query("late",
                  [&](SocketError e, const std::string&)
                  {
                      ++calls[3];
                      errors[3] = e;
                  });
    client.reset();
    EXPECT_THAT(calls, ElementsAre(1, 1, 1, 1));
    EXPECT_THAT(errors, ::testing::Each(SocketError::Stopped));
}

TEST_F(KeltoDBClientTest, ThrowingCallbackIsCalledOnce)
{
    auto client = makeClient(1);
    std::atomic<int> calls {0};
    client->query("q",
                  [&](SocketError, const std::string&)
                  {
                      ++calls;
                      // An exception that left the worker's thread function would end the process,
                      // so the client has to catch it and keep the worker going.
                      throw std::runtime_error("caller bug");
                  });
    test::Outcomes<SocketError> next;
    client->query("r", [&](SocketError e, const std::string&) { next.add(e); });
    ASSERT_TRUE(next.waitFor(1));
    // The throw must not make the client report the same request again as failed. The only worker
    // took "q" before "r", so any second call would have happened by now.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(next.values()[0], SocketError::Ok);
}
} // namespace
} // namespace portald::control
