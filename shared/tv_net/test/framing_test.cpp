// Tests of the framing over a socket pair: length and payload, bounded receives, empty and
// large messages, closed peers, the cluster command field.
#include <cstring>
#include <string>
#include <thread>

#include "socket_dir.h"

using namespace std::string_literals;

namespace
{
// Built by shifting, not with the library's own conversion, so the tests check the byte order
// independently of the host: 256 gives the bytes 0, 1, 0, 0.
std::string header(uint32_t length)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
    {
        out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    }
    return out;
}
} // namespace

class FramingTest : public SocketDirTest
{
};

TEST_F(FramingTest, SendsLittleEndianLengthThenPayload)
{
    connectPair();
    // The length of 3 counts the terminator of "ok", so 4 + 3 = 7 bytes are on the wire.
    ASSERT_EQ(TV_SendSecureTCP(m_client, 3, "ok"), 0);
    // The s suffix keeps the zero bytes; a plain literal would end at the first of them.
    EXPECT_EQ(readRaw(7), "\x03\x00\x00\x00ok\x00"s);
    EXPECT_EQ(TV_SendSecureTCP(-1, 3, "ok"), TV_SOCKERR);
}

TEST_F(FramingTest, ReceiveIsBoundedByTheBuffer)
{
    connectPair();
    // One byte more than the size passed to the calls: the last one is a guard that shows a write
    // past the bound.
    char buffer[101];
    memset(buffer, 'x', sizeof(buffer));

    sendRaw(header(99) + std::string(99, 'a'));
    // 99 bytes leave room for a terminator, which is added behind them. The 100 bytes of the next
    // message fill the buffer, so it arrives whole but without a terminator.
    ASSERT_EQ(TV_RecvSecureTCP(m_server, buffer, 100), 99);
    EXPECT_EQ(buffer[99], '\0');

    buffer[100] = 'x';
    sendRaw(header(100) + std::string(100, 'b'));
    ASSERT_EQ(TV_RecvSecureTCP(m_server, buffer, 100), 100);
    EXPECT_EQ(buffer[99], 'b');
    EXPECT_EQ(buffer[100], 'x');

    // An oversize length is refused and its payload stays in the stream.
    sendRaw(header(101) + "c");
    EXPECT_EQ(TV_RecvSecureTCP(m_server, buffer, 100), TV_SOCKERR);
    // Also takes the leftover byte out of the stream, so that the next header is read from its
    // start.
    EXPECT_EQ(readRaw(1), "c");

    // A huge announced length is refused the same way.
    sendRaw(header(0xFFFFFFFFU));
    // Taken as a signed 32-bit number this length would be -1 and slip under a limit of 100.
    EXPECT_EQ(TV_RecvSecureTCP(m_server, buffer, 100), TV_SOCKERR);
}

TEST_F(FramingTest, EmptyMessageAndCloseWithinHeaderGiveZero)
{
    connectPair();
    char buffer[16];
    sendRaw(header(0));
    // Zero stands both for an empty message and for a peer that closed early, so a caller can't
    // tell the two apart by the result.
    EXPECT_EQ(TV_RecvSecureTCP(m_server, buffer, sizeof(buffer)), 0);
    sendRaw("\x05\x00"s);
    close(m_client);
    // Keeps TearDown from closing the number a second time.
    m_client = -1;
    EXPECT_EQ(TV_RecvSecureTCP(m_server, buffer, sizeof(buffer)), 0);
}

TEST_F(FramingTest, LargeMessageCrossesPartialWritesAndReads)
{
    connectPair();
    const std::string payload(4 * 1024 * 1024, 'z');
    // The send needs a thread of its own: a payload larger than the socket buffers blocks the
    // sender until the other side reads.
    std::thread sender([&] { EXPECT_EQ(TV_SendSecureTCP(m_client, payload.size(), payload.data()), 0); });
    std::string buffer(payload.size(), '\0');
    EXPECT_EQ(TV_RecvSecureTCP(m_server, buffer.data(), buffer.size()), static_cast<int>(payload.size()));
    sender.join();
    EXPECT_EQ(buffer, payload);
}

TEST_F(FramingTest, SendToClosedPeerFailsWithoutSignal)
{
    connectPair();
    close(m_server);
    m_server = -1;
    const std::string payload(1 << 20, 'p');
    int rc = 0;
    // A write to a closed peer normally raises SIGPIPE, which would end the whole test process;
    // here it has to come back as an error.
    for (int i = 0; i < 4 && rc == 0; ++i)
    {
        rc = TV_SendSecureTCP(m_client, payload.size(), payload.data());
    }
    EXPECT_EQ(rc, TV_SOCKERR);
}

TEST_F(FramingTest, ClusterCommandField)
{
    connectPair();
    struct Case
    {
        const char* command;
        const char* field;
    };
    // The command field has 12 bytes: the command, a space if one fits, then dashes. "sendsync"
    // takes 8, so a space and 3 dashes follow; 11 characters leave room for the space alone, 12
    // for nothing.
    for (const Case& c : {Case {"sendsync", "sendsync ---"}, Case {"abcdefghijk", "abcdefghijk "},
                          Case {"abcdefghijkl", "abcdefghijkl"}})
    {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(TV_SendSecureTCPCluster(m_client, c.command, "data", 4), 0);
        // 4 + 4 bytes, the 12 of the command and the 4 of the data.
        const std::string frame = readRaw(24);
        EXPECT_LT(static_cast<unsigned char>(frame[0]), 0x80);
        // The length is big-endian here, unlike in the plain frames.
        EXPECT_EQ(frame.substr(4, 4), "\x00\x00\x00\x04"s);
        EXPECT_EQ(frame.substr(8, 12), c.field);
        EXPECT_EQ(frame.substr(20), "data");
    }
    EXPECT_EQ(TV_SendSecureTCPCluster(m_client, "abcdefghijklm", "x", 1), -1);
    EXPECT_EQ(TV_SendSecureTCPCluster(m_client, nullptr, "x", 1), -1);
    // The text is far shorter than the size given, so the size has to be refused before any data
    // is read.
    EXPECT_EQ(TV_SendSecureTCPCluster(m_client, "cmd", "x", TV_CLUSTER_MAX_DATA + 1), -1);
}

TEST_F(FramingTest, ClusterReceive)
{
    connectPair();
    char buffer[8];
    ASSERT_EQ(TV_SendSecureTCPCluster(m_client, "sendsync", "hello", 5), 0);
    EXPECT_EQ(TV_RecvSecureClusterTCP(m_server, buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    ASSERT_EQ(TV_SendSecureTCPCluster(m_client, "err", "bad", 3), 0);
    // A peer's "err" command becomes a result of its own, apart from the -1 of a failed receive.
    EXPECT_EQ(TV_RecvSecureClusterTCP(m_server, buffer, sizeof(buffer)), TV_CLUSTER_ERR);

    ASSERT_EQ(TV_SendSecureTCPCluster(m_client, "sendsync", "too long!", 9), 0);
    EXPECT_EQ(TV_RecvSecureClusterTCP(m_server, buffer, sizeof(buffer)), -1);

    // The 9 refused bytes are fewer than the 20 of a header.
    close(m_client);
    m_client = -1;
    // The refused payload is left behind; the next header is cut short by the close.
    EXPECT_EQ(TV_RecvSecureClusterTCP(m_server, buffer, sizeof(buffer)), 0);
}
