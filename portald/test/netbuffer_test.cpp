// Tests of the TCP receive and send buffers over a socket pair: frames cut across reads,
// relaxing, the send queue's bound, shutdown and close counters, unauthenticated peers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "portaldFixture.hpp"

using ::testing::ElementsAre;

namespace
{
// Drives the receive and send buffers directly over a Unix socket pair, with no listener involved.
// SetUp registers the daemon's end in both buffers; tests write framed bytes at the agent's end,
// call nb_recv, and take the cut frames from the input queue with popFrames or rem_msgpop. Both
// buffers are globals looked up by descriptor number, which is why the reuse of a number matters
// in the close counter test.
class NetBuffers : public PortaldHome
{
protected:
    int m_peer = -1; // the agent's end
    int m_sock = -1; // the daemon's end

    void SetUp() override
    {
        PortaldHome::SetUp();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        m_sock = pair[0];
        m_peer = pair[1];
        const struct sockaddr_storage address = loopback();
        nb_open(&netbuffer_recv, m_sock, &address);
        nb_open(&netbuffer_send, m_sock, &address);
    }
    void TearDown() override
    {
        close(m_peer);
        close(m_sock);
        PortaldHome::TearDown();
    }
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    void agentSends(const std::string& bytes) const
    {
        ASSERT_EQ(write(m_peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Receives until the peer's bytes are all read.
    int receiveAll(size_t bytes) const
    {
        size_t total = 0;
        int last = 0;
        while (total < bytes)
        {
            last = nb_recv(&netbuffer_recv, m_sock);
            if (last <= 0)
            {
                return last;
            }
            total += static_cast<size_t>(last);
        }
        return last;
    }
    const netbuffer_entry_t& entry() const { return netbuffer_recv.buffers[m_sock]; }
};

TEST_F(NetBuffers, CutsFramesAcrossReceives)
{
    const std::string two = framed("first") + framed("second");
    const std::string third = framed("third frame");
    // The first two frames take 9 + 10 = 19 bytes; the 6 extra ones are the third frame's header
    // and its "th", too little to cut.
    agentSends(two + third.substr(0, 6));
    ASSERT_GT(receiveAll(two.size() + 6), 0);
    EXPECT_THAT(popFrames(2), ElementsAre("first", "second"));
    EXPECT_EQ(rem_get_input_bytes_used(), 0u) << "half a frame stays buffered";
    EXPECT_EQ(entry().data_len, 6u);
    agentSends(third.substr(6));
    ASSERT_GT(receiveAll(third.size() - 6), 0);
    EXPECT_THAT(popFrames(1), ElementsAre("third frame"));

    // A header split across receives waits for the rest.
    const std::string split = framed("late");
    agentSends(split.substr(0, 3));
    // Three of the four header bytes are not enough to know a length, so nothing is queued.
    ASSERT_EQ(nb_recv(&netbuffer_recv, m_sock), 3);
    EXPECT_EQ(rem_get_input_bytes_used(), 0u);
    agentSends(split.substr(3));
    ASSERT_GT(receiveAll(split.size() - 3), 0);
    EXPECT_THAT(popFrames(1), ElementsAre("late"));
}

TEST_F(NetBuffers, AFrameOf65536BytesPassesAndOneMoreByteIsRefused)
{
    const std::string largest(65536, 'x');
    agentSends(framed(largest));
    // The socket pair holds the whole frame while the daemon reads it in chunks.
    size_t total = 0;
    while (total < largest.size() + 4)
    {
        const int got = nb_recv(&netbuffer_recv, m_sock);
        ASSERT_GT(got, 0);
        total += static_cast<size_t>(got);
    }
    EXPECT_EQ(popFrames(1)[0].size(), 65536u);
    // Only the header is sent. Its first three bytes become 1, 0, 1 and the fourth is already 0,
    // which gives 1 + 65536 = 65537 and the result -2 before any payload.
    std::string header = framed(std::string(1, 'y')).substr(0, 4);
    header[0] = 1; // 65537
    header[1] = 0;
    header[2] = 1;
    agentSends(header);
    EXPECT_EQ(nb_recv(&netbuffer_recv, m_sock), -2);
}

TEST_F(NetBuffers, FullRelaxFreesTheBufferOnceEverythingIsCut)
{
    portald_options.buffer_relax = 2;
    agentSends(framed("whole"));
    ASSERT_GT(receiveAll(9), 0);
    EXPECT_EQ(entry().data, nullptr);
    EXPECT_EQ(entry().data_size, 0u);
    agentSends(framed("again"));
    ASSERT_GT(receiveAll(9), 0);
    // Both frames are popped only after the buffer was freed, so queued messages must not point
    // into it. The second one also shows that the buffer is allocated again on demand.
    EXPECT_THAT(popFrames(2), ElementsAre("whole", "again"));
    // The options are global, so the value is set back for later tests.
    portald_options.buffer_relax = 1;
}

TEST_F(NetBuffers, QueuesFramesForSendingAndRefusesWhatDoesNotFit)
{
    // Two refusals are told apart: -2 for a descriptor that was never opened, -1 for a frame that
    // does not fit in the queue.
    EXPECT_EQ(nb_queue_nowait(&netbuffer_send, m_sock + 100, "x", 1), -2) << "never registered";
    ASSERT_EQ(nb_queue_nowait(&netbuffer_send, m_sock, "#pong", 5), 0);
    EXPECT_EQ(nb_send(&netbuffer_send, m_sock), 9);
    char got[16] = {};
    ASSERT_EQ(read(m_peer, got, sizeof got), 9);
    EXPECT_EQ(std::string(got, 9), framed("#pong"));
    // Each frame takes half the buffer plus its 4-byte header. The first fits; nothing is sent in
    // between, so a second would need more than the whole buffer.
    const std::string big(static_cast<size_t>(portald_options.send_buffer_size) / 2, 'z');
    EXPECT_EQ(nb_queue_nowait(&netbuffer_send, m_sock, big.data(), big.size()), 0);
    EXPECT_EQ(nb_queue_nowait(&netbuffer_send, m_sock, big.data(), big.size()), -1);
}

TEST_F(NetBuffers, ShutdownMarksOnceAndCloseCountersTellOldFramesFromNewOnes)
{
    agentSends(framed("before"));
    ASSERT_GT(receiveAll(10), 0);
    // The popped message belongs to the test and keeps the counter of the connection it came from,
    // which the checks below rely on after the descriptor is reused.
    rem_msg_t* old = rem_msgpop();
    EXPECT_TRUE(nb_shutdown_socket(&netbuffer_recv, m_sock));
    EXPECT_FALSE(nb_shutdown_socket(&netbuffer_recv, m_sock)) << "already closing";
    EXPECT_EQ(nb_recv(&netbuffer_recv, m_sock), 0) << "a closing peer reads as closed";
    // A worker holding the old frame sees its connection gone.
    rem_set_current_message(old);
    EXPECT_TRUE(rem_socket_closed_since(m_sock));
    // The pointer is cleared before the message is freed at the end, so it never dangles.
    rem_set_current_message(nullptr);

    // The same descriptor number for a new connection: its frames authenticate it.
    const struct sockaddr_storage address = loopback();
    nb_open(&netbuffer_recv, m_sock, &address);
    EXPECT_EQ(nb_unauthenticated_count(&netbuffer_recv), 1u);
    nb_set_authenticated(&netbuffer_recv, m_sock, old->counter);
    EXPECT_EQ(nb_unauthenticated_count(&netbuffer_recv), 1u) << "a frame of the old connection does not count";
    const struct sockaddr_storage peer = loopback();
    // Pushed after the reopening, this message carries the new connection's counter, so it does
    // authenticate the peer and the count drops to 0.
    rem_msgpush("new", 3, &peer, m_sock);
    rem_msg_t* fresh = rem_msgpop();
    nb_set_authenticated(&netbuffer_recv, m_sock, fresh->counter);
    EXPECT_EQ(nb_unauthenticated_count(&netbuffer_recv), 0u);
    rem_msg_free(old);
    rem_msg_free(fresh);
}

TEST_F(NetBuffers, CollectsPeersThatStayUnauthenticated)
{
    rem_set_now(200000);
    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    const struct sockaddr_storage address = loopback();
    nb_open(&netbuffer_recv, other[0], &address);
    size_t count = 0;
    // The cutoff is 199940: the fixture's peer, opened at 100000, is older and is collected, while
    // the one opened at 200000 is not. The returned array is the caller's to free.
    int* found = nb_collect_unauthenticated(&netbuffer_recv, 200000 - 60, &count);
    ASSERT_EQ(count, 1u) << "the peer opened at 100000 only";
    EXPECT_EQ(found[0], m_sock);
    free(found);
    // TearDown knows only the fixture's own pair, so this one is closed here.
    close(other[0]);
    close(other[1]);
}
} // namespace
