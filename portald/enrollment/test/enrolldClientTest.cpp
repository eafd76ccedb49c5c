// Tests of EnrolldClient against a stand-in enrollment daemon: settings, request frames
// and replies, daemon failures, the queue bound and the stop.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <portald/enrollment/enrolldClient.hpp>
#include <portald/testsupport/temporaryDirectory.hpp>
#include <testkit/socketVocabulary.hpp>

#include "fakeEnrolld.hpp"

using namespace portald::enrollment;
using enrollmenttest::FakeEnrolld;

namespace
{
// Sets just the name and address, so the optional members stay unset and should be absent from the
// frame sent.
EnrolldAddRequest named(const std::string& name)
{
    EnrolldAddRequest request;
    request.name = name;
    request.ip = "any";
    return request;
}

// Blocks until the client reports. The callback refers to the local promise, which is sound
// because get returns only after the value has been set; a request that is never answered would
// hang the test here.
EnrolldResult addAndWait(EnrolldClient& client, EnrolldAddRequest request)
{
    std::promise<EnrolldResult> promise;
    auto future = promise.get_future();
    client.addAgent(std::move(request), [&](EnrolldResult result) { promise.set_value(std::move(result)); });
    return future.get();
}

class EnrolldClientTest : public ::testing::Test
{
protected:
    // The reply timeout is 300 ms so that the test of a silent daemon ends quickly. Tests that
    // hold a reply back need to pass a larger one.
    std::unique_ptr<EnrolldClient> client(std::uint32_t responseMs = 300, std::uint32_t queue = 4, std::uint32_t workers = 2)
    {
        return std::make_unique<EnrolldClient>(m_path, false, 500, responseMs, queue, workers);
    }

    // Must be declared before m_path, whose initialiser uses it: members are initialised in order
    // of declaration.
    portald::testsupport::TemporaryDirectory m_dir {"kelto-enrolld"};
    std::string m_path {m_dir / "auth.sock"};
};
} // namespace

TEST(EnrolldClientSettings, Defaults)
{
    // Zero stands for the default, which depends on the flag: 15000 ms when true and 5000 ms when
    // false. Any other value, such as 7000, is kept.
    EXPECT_EQ(EnrolldClient::resolveResponseTimeoutMs(0, true), 15000U);
    EXPECT_EQ(EnrolldClient::resolveResponseTimeoutMs(0, false), 5000U);
    EXPECT_EQ(EnrolldClient::resolveResponseTimeoutMs(7000, true), 7000U);
    // Constructing the client does not need the socket to exist. A queue size of zero becomes 256.
    EnrolldClient client("/nonexistent/auth.sock", false, 0, 0, 0, 0);
    EXPECT_EQ(client.queueDiagnostics().capacity, 256U);
}

TEST_F(EnrolldClientTest, RequestFramesAndReplies)
{
    // The reply is chosen by the quoted name found in the request, so each case below is steered
    // by its agent name alone, and other names get the successful answer.
    FakeEnrolld daemon(m_path,
                       [](const std::string& request) -> FakeEnrolld::Reply
                       {
                           if (request.find("\"dup\"") != std::string::npos)
                           {
                               return {R"({"error":9008,"message":"ERROR: Duplicate name"})"};
                           }
                           if (request.find("\"nodata\"") != std::string::npos)
                           {
                               return {R"({"error":0})"};
                           }
                           if (request.find("\"noerror\"") != std::string::npos)
                           {
                               return {R"({"data":{}})"};
                           }
                           if (request.find("\"junk\"") != std::string::npos)
                           {
                               return {"not json"};
                           }
                           return {R"({"error":0,"data":{"id":"007","name":"web","ip":"any","key":"k"}})"};
                       });
    auto enrolld = client();

    const auto plain = addAndWait(*enrolld, named("web"));
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.id, "007");
    EXPECT_EQ(plain.key, "k");
    // The reply has no re-enrollment secret, and that is not an error: the field stays empty.
    EXPECT_EQ(plain.reenrollSecret, "");

    // Fills the request's members in order: name, address, groups, key hash, token id,
    // re-enrollment credential and source. The name holds a two-byte UTF-8 character, which must
    // reach the daemon unescaped.
    EnrolldAddRequest full {"w\xC3\xA9", "10.0.0.0/8", "a,b", "h", "tok", ReenrollCredential {"007", "x.y.z"}, "1.2.3.4"};
    EXPECT_EQ(addAndWait(*enrolld, full).code, 0);
    const auto sent = daemon.requests();
    ASSERT_EQ(sent.size(), 2U);
    // Whole frames are compared as text, so this also fixes the alphabetical order of the members
    // and the omission of unset ones.
    EXPECT_EQ(sent[0], R"({"arguments":{"ip":"any","name":"web"},"function":"add"})");
    EXPECT_EQ(sent[1], "{\"arguments\":{\"groups\":\"a,b\",\"ip\":\"10.0.0.0/8\",\"key_hash\":\"h\",\"name\":\"w\xC3\xA9\","
                       "\"reenroll\":{\"bearer\":\"x.y.z\",\"kid\":\"007\"},\"source\":\"1.2.3.4\",\"token_id\":\"tok\"},"
                       "\"function\":\"add\"}");
    for (const auto& request : sent)
    {
        EXPECT_EQ(testkit::authUndeclared(request), "");
    }

    const auto duplicate = addAndWait(*enrolld, named("dup"));
    EXPECT_EQ(duplicate.code, 9008);
    // The daemon's code is passed through as it is, while the "ERROR: " in front of its message is
    // cut off.
    EXPECT_EQ(duplicate.message, "Duplicate name");
    const auto noData = addAndWait(*enrolld, named("nodata"));
    EXPECT_EQ(noData.code, -2);
    // rfind with position 0 tests for a prefix, which leaves the rest of the text, the parser's
    // own detail, open.
    EXPECT_EQ(noData.message.rfind("Malformed response from enrolld: ", 0), 0U) << noData.message;
    const auto noError = addAndWait(*enrolld, named("noerror"));
    EXPECT_EQ(noError.code, -2);
    EXPECT_EQ(noError.message, "");
    EXPECT_EQ(addAndWait(*enrolld, named("junk")).code, -2);

    // The byte FF never occurs in UTF-8. The request is refused by an exception on the calling
    // thread, and the callback must not run as well.
    EXPECT_THROW(enrolld->addAgent(named("bad\xFF"), [](EnrolldResult) { FAIL(); }), std::invalid_argument);
}

TEST_F(EnrolldClientTest, DaemonFailures)
{
    auto enrolld = client();
    // No daemon has been created yet, so the socket file is missing. Failures to connect give -1;
    // those after the connection is made give -2.
    const auto absent = addAndWait(*enrolld, named("web"));
    EXPECT_EQ(absent.code, -1);
    EXPECT_EQ(absent.message, "Could not connect to enrolld: Error connecting to socket: No such file or directory");

    // On Linux a socket path has room for 108 bytes including the closing zero, so 108 characters
    // are one too many.
    EnrolldClient longPath(std::string(108, 'p'), false, 100, 100, 1, 1);
    const auto tooLong = addAndWait(longPath, named("web"));
    EXPECT_EQ(tooLong.code, -1);
    EXPECT_EQ(tooLong.message, "Could not connect to enrolld: Error setting socket path (too long)");

    {
        // With the last member of the reply true the daemon stays connected and says nothing, and
        // the client's 300 ms run out. In the next block it is false, the connection closes and
        // the client reports an I/O error instead.
        FakeEnrolld silent(m_path, [](const std::string&) { return FakeEnrolld::Reply {"", false, true}; });
        const auto timedOut = addAndWait(*enrolld, named("web"));
        EXPECT_EQ(timedOut.code, -2);
        EXPECT_EQ(timedOut.message, "Timed out waiting for enrolld's reply");
    }
    ::unlink(m_path.c_str());
    {
        FakeEnrolld closing(m_path, [](const std::string&) { return FakeEnrolld::Reply {"", false, false}; });
        const auto closed = addAndWait(*enrolld, named("web"));
        EXPECT_EQ(closed.code, -2);
        EXPECT_EQ(closed.message.rfind("I/O error talking to enrolld: ", 0), 0U) << closed.message;
    }
}

TEST_F(EnrolldClientTest, QueueBoundAndStop)
{
    // The handler waits on this, so the test decides when the daemon answers. The future is shared
    // because the handler can run for more than one request.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> arrived {0};
    FakeEnrolld daemon(m_path,
                       [&](const std::string&)
                       {
                           ++arrived;
                           released.wait();
                           return FakeEnrolld::Reply {R"({"error":0,"data":{}})"};
                       });
    // One worker and one queue place: the first request occupies the worker, the second the queue,
    // and the third has nowhere to go. Two seconds leave time for the held reply.
    auto enrolld = client(2000, 1, 1);
    std::vector<EnrolldResult> results;
    std::mutex mutex;
    const auto keep = [&](EnrolldResult result)
    {
        std::lock_guard lock(mutex);
        results.push_back(std::move(result));
    };
    enrolld->addAgent(named("one"), keep);
    // Waits until the worker has taken the first request out of the queue; otherwise the second
    // could find the queue full.
    while (arrived == 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    enrolld->addAgent(named("two"), keep);
    enrolld->addAgent(named("three"), keep); // refused at once
    {
        std::lock_guard lock(mutex);
        // The refusal arrives before addAgent returns, so it is the only result so far, ahead of
        // the two older requests.
        ASSERT_EQ(results.size(), 1U);
        EXPECT_EQ(results[0].code, -1);
        EXPECT_EQ(results[0].message, "Enrollment request queue is full");
    }
    EXPECT_EQ(enrolld->queueDiagnostics().depth, 1U);
    EXPECT_EQ(enrolld->queueDiagnostics().rejectedTotal, 1U);

    // stop waits for the running exchange, which waits for release, so calling it on this thread
    // would block the test for good.
    std::thread stopper([&] { enrolld->stop(); });
    // Probes answer at once: "queue full" until the stop has begun, then "stopping".
    while (true)
    {
        std::string answer;
        // The callback may refer to the local answer because a probe is never queued: the single
        // place is still taken, so it is answered before addAgent returns.
        enrolld->addAgent(named("probe"), [&](EnrolldResult result) { answer = result.message; });
        if (answer == "EnrolldClient is stopping")
        {
            break;
        }
        ASSERT_EQ(answer, "Enrollment request queue is full");
    }
    // Released only after a probe has seen the stop begin, so the first request is sure to finish
    // during the stop.
    release.set_value();
    stopper.join();
    // The order is that of completion: the refused third, the finished first, then the drained
    // second. After join no worker adds to results any more.
    ASSERT_EQ(results.size(), 3U);
    EXPECT_EQ(results[1].code, 0); // the running exchange finished
    EXPECT_EQ(results[2].message, "EnrolldClient is stopping"); // the queued one drained
    enrolld->addAgent(named("late"), keep);
    ASSERT_EQ(results.size(), 4U);
    EXPECT_EQ(results[3].code, -1);
    EXPECT_EQ(results[3].message, "EnrolldClient is stopping");
    // A second stop must simply return.
    enrolld->stop();
}
