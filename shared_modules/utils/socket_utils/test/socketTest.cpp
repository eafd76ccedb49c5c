// Tests of Socket over socket pairs: split frames reassembled, bursts, the length limit,
// large frames, closed peers, queued sends in order.
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "listener.hpp"
#include "socket_utils/epollWrapper.hpp"
#include "socket_utils/osPrimitives.hpp"
#include "socket_utils/sizeHeaderProtocol.hpp"
#include "socket_utils/socket.hpp"
#include "socket_utils/socketAddress.hpp"

namespace
{
using RealSocket = Socket<OSPrimitives, SizeHeaderProtocol>;

// Builds the wire form by hand, a 4-byte host-order length and then the payload, so tests can cut
// or join frames at any byte.
std::string frame(const std::string& payload)
{
    std::string bytes(4, '\0');
    const auto size = static_cast<uint32_t>(payload.size());
    std::memcpy(bytes.data(), &size, 4);
    return bytes + payload;
}

// One end held by the socket under test, the other written by the test.
class SocketPair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        // Both ends are non-blocking: a read with nothing left returns instead of hanging, and
        // write() below sees a full buffer as an error.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        socket = std::make_unique<RealSocket>(fds[0]);
        peer = fds[1];
    }
    void TearDown() override { ::close(peer); }

    void write(const std::string& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size())
        {
            const auto written = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            // Treated as a full buffer: waits up to a second for room, then tries the same bytes
            // again.
            if (written < 0)
            {
                pollfd entry {peer, POLLOUT, 0};
                ::poll(&entry, 1, 1000);
                continue;
            }
            done += static_cast<size_t>(written);
        }
    }

    // Returns the frames completed by a single read() call; the result is empty while a frame is
    // still partial.
    std::vector<std::string> readAll()
    {
        std::vector<std::string> got;
        socket->read([&got](int, const char* data, unsigned size, const char*, unsigned)
                     { got.emplace_back(data, size); });
        return got;
    }

    std::unique_ptr<RealSocket> socket;
    int peer = -1;
};

TEST_F(SocketPair, SplitHeadersAndPayloadsAreReassembled)
{
    // Ten bytes in all. Cuts at 1, 2 and 3 fall inside the header, and a cut at 5 leaves one
    // payload byte behind a whole header.
    const auto bytes = frame("abcdef");
    for (const size_t cut : {1, 2, 3, 5})
    {
        write(bytes.substr(0, cut));
        // The same socket serves all the cuts, so bytes left over from one round would spoil the
        // next.
        EXPECT_TRUE(readAll().empty()) << cut;
        write(bytes.substr(cut));
        EXPECT_THAT(readAll(), ::testing::ElementsAre("abcdef")) << cut;
    }
}

TEST_F(SocketPair, BurstDeliversFramesInOrderWithEmptyOnes)
{
    write(frame("one") + frame("") + frame("three"));
    EXPECT_THAT(readAll(), ::testing::ElementsAre("one", "", "three"));
}

TEST_F(SocketPair, LengthLimit)
{
    // A frame this large doesn't fit in the socket buffers, so it is written on another thread
    // while this one drains the socket.
    std::thread writer([this] { write(frame(std::string(16 * 1024 * 1024, 'x'))); });
    std::vector<std::string> got;
    while (got.empty())
    {
        auto batch = readAll();
        got.insert(got.end(), batch.begin(), batch.end());
        // Waits for more input between reads, so the loop doesn't spin while the writer catches
        // up.
        pollfd entry {socket->fileDescriptor(), POLLIN, 0};
        ::poll(&entry, 1, 100);
    }
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    writer.join();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].size(), 16U * 1024 * 1024);

    std::string header(4, '\0');
    // 16777217, one byte over the largest accepted payload, which was delivered just above.
    const uint32_t tooLong = 16 * 1024 * 1024 + 1;
    std::memcpy(header.data(), &tooLong, 4);
    write(header);
    EXPECT_THROW(
        {
            try
            {
                readAll();
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "Invalid packet size.");
                // Rethrown so that EXPECT_THROW still sees the exception after its text has been
                // checked.
                throw;
            }
        },
        std::runtime_error);
    // Only the oversized header was written, with no payload, so these bytes start a new frame.
    // Reading it shows that the rejected header was discarded.
    write(frame("next"));
    EXPECT_THAT(readAll(), ::testing::ElementsAre("next"));
}

TEST_F(SocketPair, FrameAboveBufferSizeIsWhole)
{
    // One byte more than 64 KiB. The small frame behind it shows that reading resumes exactly
    // where the big one ends.
    const std::string big(65537, 'b');
    write(frame(big) + frame("small"));
    EXPECT_THAT(readAll(), ::testing::ElementsAre(big, "small"));
}

TEST_F(SocketPair, PeerClosedAndNoDescriptor)
{
    ::close(peer);
    // Keeps TearDown() from closing that number again, which by then could belong to another
    // descriptor.
    peer = -1;
    EXPECT_THROW(readAll(), std::runtime_error);
    RealSocket unconnected;
    EXPECT_THROW(unconnected.read([](int, const char*, unsigned, const char*, unsigned) {}), std::runtime_error);
}

// Send calls answer from a script: a number of bytes taken, or -1 with EAGAIN.
class ScriptedSends : public OSPrimitives
{
public:
    // Each entry is used by one call, front to back; once the script is empty, calls go straight
    // to the real send.
    std::deque<ssize_t> script;
    int calls = 0;

protected:
    ssize_t send(int fd, const void* buffer, size_t length, int flags)
    {
        // Counts scripted failures too, so an unchanged value proves that no send was attempted.
        ++calls;
        if (script.empty())
        {
            return OSPrimitives::send(fd, buffer, length, flags);
        }
        const auto step = script.front();
        script.pop_front();
        if (step < 0)
        {
            // Mimics a full socket buffer, which the real call reports through errno.
            errno = EAGAIN;
            return -1;
        }
        // The accepted bytes really go out, so the peer sees the same partial frame that the
        // socket believes it sent. A step larger than length is cut to length.
        return OSPrimitives::send(fd, buffer, std::min<size_t>(length, static_cast<size_t>(step)), flags);
    }
};
using ScriptedSocket = Socket<ScriptedSends, SizeHeaderProtocol>;

TEST(SocketSend, QueuedFramesNeverOvertakeEachOther)
{
    test::Listener listener;
    ScriptedSocket socket;
    socket.connect(UnixAddress(listener.path()).address(), SOCK_STREAM | SOCK_NONBLOCK);
    auto peer = listener.accept();
    // Three bytes go out, not even a whole header, and then the buffer appears full.
    socket.script = {3, -1};
    EXPECT_THROW(socket.send("first", 5), std::runtime_error);
    const int callsBefore = socket.calls;
    socket.send("second", 6);
    // With "first" still unfinished, "second" must be queued without a send; its bytes would
    // otherwise land in the middle of the first frame.
    EXPECT_EQ(socket.calls, callsBefore);
    // The partly sent frame counts as unsent alongside the untouched one.
    EXPECT_EQ(socket.unsentCount(), 2U);
    // The script is used up, so the rest of "first" and then "second" go out through the real
    // call.
    socket.sendUnsentMessages();
    EXPECT_EQ(peer.readFrame(), "first");
    EXPECT_EQ(peer.readFrame(), "second");
}

TEST(SocketSend, StartedFrameIsDroppedOnReconnect)
{
    test::Listener listener;
    ScriptedSocket socket;
    const UnixAddress address(listener.path());
    socket.connect(address.address(), SOCK_STREAM | SOCK_NONBLOCK);
    auto oldPeer = listener.accept();
    // "half sent" takes 13 bytes with its header; 5 of them leave, the header and one payload
    // byte.
    socket.script = {5, -1};
    EXPECT_THROW(socket.send("half sent", 9), std::runtime_error);
    EXPECT_NO_THROW(socket.send("whole", 5));

    socket.connect(address.address(), SOCK_STREAM | SOCK_NONBLOCK);
    auto newPeer = listener.accept();
    socket.sendUnsentMessages();
    // Had the rest of the started frame been sent here, the new peer would have read payload bytes
    // as a length. The untouched frame survives the reconnect.
    EXPECT_EQ(newPeer.readFrame(), "whole");
    // The old connection got only the bytes the script let through.
    EXPECT_EQ(oldPeer.readAvailable().size(), 5U);
}

TEST(SocketSend, ConnectErrors)
{
    RealSocket socket;
    try
    {
        // The path is short enough for an address, so the failure comes from connecting: the
        // directory doesn't exist.
        socket.connect(UnixAddress("/nonexistent/dir/sock").address(), SOCK_STREAM | SOCK_NONBLOCK);
        FAIL();
    }
    catch (const std::system_error& e)
    {
        EXPECT_THAT(e.what(), ::testing::StartsWith("Error connecting to socket: "));
    }
}

TEST(UnixAddressTest, PathLengthLimit)
{
    // 107 characters and the terminator fill the 108 bytes of sun_path exactly; one more must be
    // refused.
    EXPECT_NO_THROW(UnixAddress(std::string(107, 'p')));
    try
    {
        UnixAddress(std::string(108, 'p'));
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Error setting socket path (too long)");
    }
    // The length is that of the whole structure, however short the path.
    EXPECT_EQ(UnixAddress("/x").address().length, sizeof(sockaddr_un));
    const UnixAddress named("/run/x.sock");
    EXPECT_EQ(named.unixAddress().sun_family, AF_UNIX);
    EXPECT_STREQ(named.unixAddress().sun_path, "/run/x.sock");
}
} // namespace
