// Tests of SocketClient against a listener: retry delays, release during a delay, frames
// both ways, queued frames, reconnects, bad frames from the peer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "listener.hpp"
#include "socket_utils/epollWrapper.hpp"
#include "socket_utils/osPrimitives.hpp"
#include "socket_utils/sizeHeaderProtocol.hpp"
#include "socket_utils/socket.hpp"
#include "socket_utils/socketClient.hpp"

namespace
{
using Client = SocketClient<Socket<OSPrimitives, SizeHeaderProtocol>, EpollWrapper>;
using namespace std::chrono_literals;

// What the client's callbacks saw, in order.
class Journal
{
public:
    void add(std::string entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        m_changed.notify_all();
    }

    // The predicate is checked under the lock before waiting, so entries added earlier count too.
    // Returns false if the count isn't reached within 5 seconds.
    bool waitForCount(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_entries.size() >= count; });
    }

    // Returns a copy, so the caller can inspect it while callbacks keep adding entries.
    std::vector<std::string> entries()
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

TEST(SocketClientTest, RetryDelaysGrowToThirtySeconds)
{
    test::Listener listener;
    // Stopping removes the socket file as well, so each connection attempt fails.
    listener.stop();
    Journal errors;
    // Filled by the delay callback without a lock, so it is read only after the inner scope has
    // destroyed the client. It is declared outside that scope because the callback refers to it.
    std::vector<int> delays;
    {
        // The delay callback returns at once. The six expected delays add up to 90 seconds, yet
        // the errors must arrive within the 5 seconds of waitForCount().
        Client client(
            listener.path(),
            [&errors](const std::string& text) { errors.add(text); },
            [&delays](std::chrono::seconds delay)
            {
                // Attempts may go on until the client is destroyed; the extra ones are left out so
                // the exact comparison below holds.
                if (delays.size() < 6)
                {
                    delays.push_back(static_cast<int>(delay.count()));
                }
            });
        client.connect([](const char*, uint32_t, const char*, uint32_t) {});
        ASSERT_TRUE(errors.waitForCount(6));
    }
    // The delay doubles from 2 up to 16; the next value would be 32 and is held at 30.
    EXPECT_THAT(delays, ::testing::ElementsAre(2, 4, 8, 16, 30, 30));
    const auto first = errors.entries().front();
    EXPECT_THAT(first, ::testing::StartsWith("Failed to connect to socket '" + listener.path() + "': "));
    EXPECT_THAT(first, ::testing::EndsWith(". Retrying in 2 seconds."));
}

TEST(SocketClientTest, ReleasingDuringDelayEndsPromptly)
{
    test::Listener listener;
    listener.stop();
    Journal errors;
    // No delay callback is given here, so the client waits by its own means.
    auto client = std::make_unique<Client>(listener.path(), [&errors](const std::string& text) { errors.add(text); });
    client->connect([](const char*, uint32_t, const char*, uint32_t) {});
    // The first error announces the retry, so the release below comes once a failed attempt is
    // known to have happened.
    ASSERT_TRUE(errors.waitForCount(1));
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    // The first delay is 2 seconds, so finishing in under 1 shows that the wait was cut short and
    // not sat through.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(SocketClientTest, FramesBothWaysAndQueuedBeforeConnection)
{
    test::Listener listener;
    Journal journal;
    Client client(listener.path(), nullptr);
    // Sent before connect(), so the frame has to be kept until there is a connection.
    client.send("early", 5);
    client.connect([&journal](const char* data, uint32_t size, const char*, uint32_t)
                   { journal.add(std::string(data, size)); },
                   [&journal] { journal.add("connected"); });
    auto peer = listener.accept();
    EXPECT_EQ(peer.readFrame(), "early");
    client.send("late", 4);
    EXPECT_EQ(peer.readFrame(), "late");
    peer.writeFrame("answer");
    // An empty payload is a bare header of four zero bytes, and must still reach the callback as a
    // frame of size 0.
    peer.writeFrame("");
    ASSERT_TRUE(journal.waitForCount(3));
    // The connect callback has to come before any received frame.
    EXPECT_THAT(journal.entries(), ::testing::ElementsAre("connected", "answer", ""));
}

TEST(SocketClientTest, ReconnectsAndCallsOnConnectBeforeFlushing)
{
    test::Listener listener;
    Journal journal;
    Client client(listener.path(), nullptr);
    client.connect([](const char*, uint32_t, const char*, uint32_t) {}, [&journal] { journal.add("connected"); });
    {
        // Lives only in this block: its destructor closes the connection, which is what makes the
        // client reconnect.
        auto first = listener.accept();
        // Waits before the close, so that the first connection's callback is recorded before the
        // second one starts.
        ASSERT_TRUE(journal.waitForCount(1));
    }
    auto second = listener.accept();
    // Sending only after the second callback makes sure the frame goes to the new connection and
    // not to the closed one.
    ASSERT_TRUE(journal.waitForCount(2));
    client.send("after", 5);
    EXPECT_EQ(second.readFrame(), "after");
    EXPECT_THAT(journal.entries(), ::testing::ElementsAre("connected", "connected"));
}

TEST(SocketClientTest, BadFrameFromPeerLeadsToReconnection)
{
    test::Listener listener;
    Journal journal;
    Client client(listener.path(), nullptr);
    client.connect([&journal](const char* data, uint32_t size, const char*, uint32_t)
                   { journal.add(std::string(data, size)); });
    auto first = listener.accept();
    // Four 0xff bytes read as a length of 4294967295 in either byte order, far above the 16 MiB
    // limit that socketTest.cpp checks.
    first.writeRaw(std::string("\xff\xff\xff\xff", 4));
    // The first peer is still open here, so a second connection can arrive only because the client
    // gave up the first.
    auto second = listener.accept();
    second.writeFrame("fine");
    ASSERT_TRUE(journal.waitForCount(1));
    EXPECT_THAT(journal.entries(), ::testing::ElementsAre("fine"));
}

// A path no socket address can hold ends the client's thread with one error line: no
// connection is retried, and a send is reported to the callback, never thrown at the caller.
TEST(SocketClientTest, TooLongPathEndsTheThreadOnly)
{
    // On Linux sun_path holds 108 bytes including the terminator, so 108 characters is the
    // shortest length that doesn't fit.
    const std::string path(108, 'p');
    Journal errors;
    std::vector<int> delays;
    ::testing::internal::CaptureStderr();
    {
        Client client(
            path, [&errors](const std::string& text) { errors.add(text); },
            [&delays](std::chrono::seconds delay) { delays.push_back(static_cast<int>(delay.count())); });
        client.connect([](const char*, uint32_t, const char*, uint32_t) {});
        EXPECT_NO_THROW(client.send("x", 1));
    }
    // The thread was joined: whatever it wrote is out.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("Error in epoll: Error setting socket path (too long)"));
    // No delay was requested, so the client did not treat the bad path as something to retry.
    EXPECT_TRUE(delays.empty());
    const auto entries = errors.entries();
    // The single entry comes from send(); the failure of the thread itself goes to stderr and not
    // to this callback.
    ASSERT_EQ(entries.size(), 1U) << ::testing::PrintToString(entries);
    EXPECT_THAT(entries.front(), ::testing::StartsWith("Failed to send data to socket '" + path + "': "));
}
} // namespace
