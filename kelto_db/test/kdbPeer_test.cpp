// Requests of kdb.sock assembled from pieces, without a read that waits, and the
// deadline for the whole of a request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <kelto_db/kdb_db.h>
#include <tv_net/tv_net.h>

#include "kdb_peer.h"

namespace
{
std::string frame(const std::string& payload, uint32_t length)
{
    const uint32_t wire = tv_len_from_wire(length);
    return std::string(reinterpret_cast<const char*>(&wire), 4) + payload;
}

std::string frame(const std::string& payload)
{
    return frame(payload, static_cast<uint32_t>(payload.size()));
}

class KdbPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair), 0);
        kdb_peer_open(m_pair[0]);
    }
    void TearDown() override
    {
        kdb_peer_close(m_pair[0]);
        close(m_pair[1]);
    }

    void send(const std::string& bytes) const
    {
        ASSERT_EQ(write(m_pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    kdb_peer_read_t read()
    {
        m_length = -1;
        return kdb_peer_read(m_pair[0], m_request, &m_length);
    }
    std::string request() const { return {m_request, static_cast<size_t>(m_length)}; }

    int m_pair[2] {-1, -1};
    char m_request[KDB_MAX_REQUEST + 1] {};
    int m_length {-1};
};

TEST_F(KdbPeer, ARequestArrivingInPiecesIsServedWhenWholeAndTheNextFollows)
{
    const std::string first = frame("global get-agent-info 1");
    EXPECT_EQ(read(), KDB_PEER_PARTIAL);
    send(first.substr(0, 2));
    EXPECT_EQ(read(), KDB_PEER_PARTIAL);
    send(first.substr(2, 7));
    EXPECT_EQ(read(), KDB_PEER_PARTIAL);
    // The rest, and a second request right behind it.
    send(first.substr(9) + frame(std::string(KDB_MAX_REQUEST, 'x')));
    ASSERT_EQ(read(), KDB_PEER_COMPLETE);
    EXPECT_EQ(request(), "global get-agent-info 1");
    ASSERT_EQ(read(), KDB_PEER_COMPLETE);
    EXPECT_EQ(request(), std::string(KDB_MAX_REQUEST, 'x'));
    EXPECT_EQ(read(), KDB_PEER_PARTIAL);
}

TEST_F(KdbPeer, BadFramesAndClosedPeersCloseTheConnection)
{
    const struct
    {
        std::string bytes;
        bool closePeer;
    } cases[] = {
        {frame("", KDB_MAX_REQUEST + 1), false},
        {frame(""), false},
        {frame("glob", 20), true},
        {"", true},
    };
    for (const auto& c : cases)
    {
        TearDown();
        SetUp();
        send(c.bytes);
        if (c.closePeer)
        {
            shutdown(m_pair[1], SHUT_WR);
        }
        EXPECT_EQ(read(), KDB_PEER_CLOSED) << c.bytes.size();
    }
}

TEST_F(KdbPeer, OnlyARequestBegunBeforeTheDeadlineIsCutOff)
{
    int idle[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, idle), 0);
    kdb_peer_open(idle[0]);
    send(frame("global get-agent-info 1").substr(0, 10));
    EXPECT_EQ(read(), KDB_PEER_PARTIAL);

    kdb_peer_expire(kdb_peer_clock_ms() + KDB_FRAME_DEADLINE_MS / 2);
    EXPECT_EQ(read(), KDB_PEER_PARTIAL);
    kdb_peer_expire(kdb_peer_clock_ms() + KDB_FRAME_DEADLINE_MS + 1000);
    EXPECT_EQ(read(), KDB_PEER_CLOSED);

    // A connection between two requests waits for as long as its client likes.
    const std::string whole = frame("global commit");
    ASSERT_EQ(write(idle[1], whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
    int length = 0;
    EXPECT_EQ(kdb_peer_read(idle[0], m_request, &length), KDB_PEER_COMPLETE);
    EXPECT_EQ(kdb_peer_read(idle[0], m_request, &length), KDB_PEER_PARTIAL);
    kdb_peer_expire(kdb_peer_clock_ms() + KDB_FRAME_DEADLINE_MS + 1000);
    EXPECT_EQ(kdb_peer_read(idle[0], m_request, &length), KDB_PEER_PARTIAL);
    kdb_peer_close(idle[0]);
    close(idle[1]);
}
// The idle close and a request crossing it: the request is in the connection's queue when
// the daemon shuts the connection down. Its client sees the connection closed without an
// answer and sends it again; run here as well, it would run twice.
TEST_F(KdbPeer, ARequestQueuedOnAConnectionClosedForIdlenessIsNotRun)
{
    kdb_peer_set_limits(1000, 65536);
    send(frame(R"(global insert-agent {"id":1,"name":"a","date_add":1})"));
    kdb_peer_expire(kdb_peer_clock_ms() + 2000);
    EXPECT_EQ(read(), KDB_PEER_CLOSED);
    kdb_peer_set_limits(int64_t {KDB_IDLE_TIMEOUT_DEFAULT} * 1000, 65536);
}
} // namespace
