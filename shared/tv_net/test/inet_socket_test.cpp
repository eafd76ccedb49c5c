// Tests of the TCP and UDP calls on loopback: connects and sized sends, IPv6, address
// texts, link-local, host names, buffer sizes.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include <tv_net/tv_net.h>

namespace
{
// The tests bind to port 0, which lets the kernel pick a free port, and ask here for the one it
// chose. The storage type is large enough for either address family.
uint16_t boundPort(int sock)
{
    struct sockaddr_storage addr;
    socklen_t len = sizeof(addr);
    EXPECT_EQ(getsockname(sock, reinterpret_cast<struct sockaddr*>(&addr), &len), 0);
    return addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port)
                                      : ntohs(reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port);
}
} // namespace

TEST(InetSocketTest, TcpConnectAcceptAndSizedSends)
{
    int listener = TV_BindTCPPort(0, "127.0.0.1", 0);
    ASSERT_GE(listener, 0);
    // The kernel completes the connection while it waits in the listener's queue, so connect and
    // accept can follow each other in one thread.
    int client = TV_ConnectTCP(boundPort(listener), "127.0.0.1", 0, 0);
    ASSERT_GE(client, 0);
    char peer[TV_IPSIZE] = "";
    int server = TV_AcceptTCP(listener, peer, sizeof(peer));
    ASSERT_GE(server, 0);
    EXPECT_STREQ(peer, "127.0.0.1");

    // An empty text is refused, not sent as nothing.
    EXPECT_EQ(TV_SendTCP(client, ""), TV_SOCKERR);
    ASSERT_EQ(TV_SendTCP(client, "hello"), 0);
    // The text comes in a newly allocated buffer that the caller frees.
    char* got = TV_RecvTCP(server, 16);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "hello");
    free(got);

    // Sends "abc". The 3-byte buffer takes two of them and a terminator, so "c" stays in the
    // stream for the next read.
    ASSERT_EQ(TV_SendTCPbySize(client, 3, "abcdef"), 0);
    char buffer[3];
    EXPECT_EQ(TV_RecvTCPBuffer(server, buffer, sizeof(buffer)), 2);
    EXPECT_STREQ(buffer, "ab");

    EXPECT_EQ(TV_CloseSocket(client), 0);
    // Data sent before the close is still delivered; only the read after it meets the end of the
    // stream, which gives a null pointer.
    EXPECT_EQ(TV_RecvTCPBuffer(server, buffer, sizeof(buffer)), 1);
    EXPECT_EQ(TV_RecvTCP(server, 16), nullptr);
    close(server);
    close(listener);
}

TEST(InetSocketTest, UdpOverIpv6Loopback)
{
    int listener = TV_BindUDPPort(0, "::1", 1);
    // A machine without IPv6 is no failure of the code, so the test is skipped there.
    if (listener < 0)
    {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    int client = TV_ConnectUDP(boundPort(listener), "::1", 1, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(TV_SendUDPbySize(client, 4, "beat"), 0);
    char buffer[9];
    // The 4 bytes arrive without a terminator and the call adds it; the array has one byte more
    // than the size passed.
    EXPECT_EQ(TV_RecvConnUDP(listener, buffer, 8), 4);
    EXPECT_STREQ(buffer, "beat");
    close(client);
    close(listener);
}

// A datagram read into a new buffer: an empty one is data, a long one is cut to the size
// less its terminator, and no size reads nothing.
TEST(InetSocketTest, UdpDatagramsIntoNewBuffers)
{
    int listener = TV_BindUDPPort(0, "127.0.0.1", 0);
    ASSERT_GE(listener, 0);
    int client = TV_ConnectUDP(boundPort(listener), "127.0.0.1", 0, 0);
    ASSERT_GE(client, 0);
    struct Case
    {
        const char* sent; // nullptr: nothing sent
        int size;
        const char* expected; // nullptr: no buffer
    };
    // A size of 4 holds "abc" and the terminator; the rest of that datagram is dropped and can't
    // show up in the next read. The last case sends nothing, so with size 0 the call must return
    // without waiting.
    const Case cases[] = {{"beat", 16, "beat"}, {"", 16, ""}, {"abcdef", 4, "abc"}, {nullptr, 0, nullptr}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        if (c.sent)
        {
            // The terminator is not sent, so the one compared below comes from the receiving side.
            ASSERT_EQ(TV_SendUDPbySize(client, static_cast<uint32_t>(strlen(c.sent)), c.sent), 0);
        }
        char* got = TV_RecvUDP(listener, c.size);
        // Checks that a buffer came back exactly when one is expected: the empty datagram gives an
        // empty text, not a null pointer.
        ASSERT_EQ(got != nullptr, c.expected != nullptr);
        if (got)
        {
            EXPECT_STREQ(got, c.expected);
            free(got);
        }
    }
    close(client);
    close(listener);
}

TEST(InetSocketTest, AddressTextsThatDoNotParseAreRefused)
{
    EXPECT_EQ(TV_Connect(1514, TV_IPPROTO_TCP, nullptr, 0, 0), -1);
    EXPECT_EQ(TV_Connect(1514, TV_IPPROTO_TCP, "", 0, 0), -1);
    EXPECT_EQ(TV_Connect(1514, TV_IPPROTO_TCP, "not-an-address", 0, 0), -1);
    // A mistyped listen address must not widen to every interface.
    errno = 0;
    EXPECT_EQ(TV_BindTCPPort(0, "127.0.0.300", 0), TV_SOCKERR);
    EXPECT_EQ(errno, EINVAL);
    // An empty text, unlike a mistyped one, is a valid request to bind.
    int any = TV_BindTCPPort(0, "", 0);
    EXPECT_GE(any, 0);
    close(any);
}

TEST(InetSocketTest, LinkLocalWithoutInterfaceConnectsWithoutScope)
{
    // UDP connect needs no peer; without a scope id the kernel refuses a link-local peer or
    // picks a route, either way no scope is invented.
    int sock = TV_ConnectUDP(1514, "FE80:0000:0000:0000:0A00:27FF:FE4E:66A1", 1, 0);
    if (sock >= 0)
    {
        struct sockaddr_in6 addr;
        socklen_t len = sizeof(addr);
        ASSERT_EQ(getpeername(sock, reinterpret_cast<struct sockaddr*>(&addr), &len), 0);
        // A scope of zero shows that no interface was chosen on the caller's behalf.
        EXPECT_EQ(addr.sin6_scope_id, 0U);
        close(sock);
    }
    else
    {
        EXPECT_EQ(sock, TV_SOCKERR);
    }
}

TEST(InetSocketTest, AddressStrings)
{
    unsigned char v6[16];
    char text[TV_IPSIZE];
    ASSERT_EQ(get_ipv6_numeric("fe80::a00:27ff:fe4e:66a1", v6), 0);
    ASSERT_EQ(get_ipv6_string(v6, text, sizeof(text)), 0);
    // IPv6 texts are written in full, with eight groups of four upper-case digits, so one address
    // always gives the same text.
    EXPECT_STREQ(text, "FE80:0000:0000:0000:0A00:27FF:FE4E:66A1");
    // An IPv4 address mapped into IPv6 is written in its short dotted form.
    ASSERT_EQ(get_ipv6_numeric("::ffff:10.1.2.3", v6), 0);
    ASSERT_EQ(get_ipv6_string(v6, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "10.1.2.3");
    EXPECT_EQ(get_ipv6_string(v6, text, 4), -1);

    unsigned char v4[4];
    EXPECT_EQ(get_ipv4_numeric("10.0.0.256", v4), -1);
    // The IPv6 parser doesn't take a plain IPv4 text; only the mapped form above is accepted.
    EXPECT_EQ(get_ipv6_numeric("10.0.0.1", v6), -1);
    ASSERT_EQ(get_ipv4_numeric("192.168.0.7", v4), 0);
    ASSERT_EQ(get_ipv4_string(v4, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "192.168.0.7");
}

TEST(InetSocketTest, HostNamesResolveInPlace)
{
    EXPECT_EQ(TV_GetHost(nullptr, 0), nullptr);
    char* ip = TV_GetHost("localhost", 0);
    ASSERT_NE(ip, nullptr);
    // Which of the two addresses comes back depends on how the machine resolves localhost.
    EXPECT_TRUE(strcmp(ip, "127.0.0.1") == 0 || strcmp(ip, "0000:0000:0000:0000:0000:0000:0000:0001") == 0) << ip;
    free(ip);

    // Allocated on the heap, as the call takes the address of the pointer and may put another
    // string in its place. The part behind the slash is an old address that must be replaced, not
    // added to.
    char* host = strdup("localhost/stale");
    resolve_hostname(&host, 0);
    EXPECT_EQ(std::string(host).rfind("localhost/", 0), 0U);
    EXPECT_GT(strlen(host), strlen("localhost/"));
    EXPECT_STREQ(get_ip_from_resolved_hostname(host), host + strlen("localhost/"));
    free(host);

    char* plain = strdup("10.0.0.1");
    char* before = plain;
    resolve_hostname(&plain, 0);
    // A text that is already an address keeps its pointer and its content, and is returned whole
    // as the address.
    EXPECT_EQ(plain, before);
    EXPECT_STREQ(get_ip_from_resolved_hostname(plain), "10.0.0.1");
    free(plain);
}

TEST(InetSocketTest, BufferSizesOnlyGrow)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    const int before = TV_GetSendBufferSize(sock);
    ASSERT_GT(before, 0);
    // A request below the current size still succeeds but changes nothing.
    EXPECT_EQ(TV_SetSocketSize(sock, 1, 1), 0);
    EXPECT_EQ(TV_GetSendBufferSize(sock), before);
    EXPECT_EQ(TV_SetSocketSize(sock, 1, before * 2), 0);
    // At least, not equal: the kernel may grant more than was asked, and Linux reports double the
    // requested size.
    EXPECT_GE(TV_GetSendBufferSize(sock), before * 2);
    // A size that the system may not grant in full is still no error.
    EXPECT_EQ(TV_SetSocketSize(sock, 2, 1 << 30), 0);
    EXPECT_EQ(TV_SetKeepalive(sock), 0);
    // Of the three values only the last, the number of probes, is read back.
    TV_SetKeepalive_Options(sock, 30, 5, 3);
    int count = 0;
    socklen_t len = sizeof(count);
    ASSERT_EQ(getsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, &len), 0);
    EXPECT_EQ(count, 3);
    close(sock);
    // The number now refers to no open socket, so both calls must report an error.
    EXPECT_EQ(TV_GetSendBufferSize(sock), TV_SOCKERR);
    EXPECT_EQ(TV_WaitForData(sock, 0), -1);
}
