// Tests of send_msg against the fixture's key table: unknown and silent agents refused,
// UDP datagrams, a full TCP queue, a replaced key file reloaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "portaldFixture.hpp"

using ::testing::HasSubstr;

namespace
{
// Sends to agent 002, made to look recently heard from. Each test then sets the transport and
// socket or address it needs, and the state left alone is what gets a message refused.
class Sender : public PortaldHome
{
protected:
    static constexpr int kDb = 1;
    // Looked up at each call, so no entry pointer is kept across a reload of the keys.
    agent_keyentry_t* db() { return portald_keys.entries[kDb]; }
    void SetUp() override
    {
        PortaldHome::SetUp();
        // Without a recent message from the agent, send_msg refuses it as silent.
        db()->last_received = rem_now();
    }
};

TEST_F(Sender, RefusesUnknownSilentAndUnconnectedAgents)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(send_msg("404", "hello", -1), -1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("(1320): Agent '404' not found."));
    // With the clock at 100000 this is 99099, and 901 seconds of silence is too long.
    db()->last_received = rem_now() - 901;
    EXPECT_EQ(send_msg("002", "hello", -1), -1);
    // Made recent again so that the missing connection is the one remaining reason for a refusal.
    db()->last_received = rem_now();
    db()->transport = REMOTE_TCP;
    EXPECT_EQ(db()->socket, -1);
    EXPECT_EQ(send_msg("002", "hello", -1), -1) << "never connected over TCP";
}

TEST_F(Sender, UdpAgentsGetOneDatagram)
{
    const int daemon = socket(AF_INET, SOCK_DGRAM, 0);
    const int agent = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the kernel choose. getsockname then writes the chosen port back into the
    // address, which becomes the agent's peer address.
    struct sockaddr_storage address = loopback(0);
    socklen_t length = sizeof(struct sockaddr_in);
    ASSERT_EQ(bind(agent, reinterpret_cast<struct sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(agent, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
    portald_udp_socket = daemon;
    db()->transport = REMOTE_UDP;
    db()->peer_address = address;
    EXPECT_EQ(send_msg("002", "#!-agent ack ", -1), 0);
    char datagram[256];
    // Does not block, so a datagram that was never sent fails the test at once.
    const ssize_t got = recv(agent, datagram, sizeof datagram, MSG_DONTWAIT);
    ASSERT_GT(got, 1);
    EXPECT_EQ(datagram[0], ':');
    // The agent reads it with its key.
    std::string wire(datagram, static_cast<size_t>(got));
    // The terminator is not part of the datagram; the length passed on, got - 1, is the number of
    // bytes after the leading ':'.
    wire.push_back('\0');
    std::vector<char> clear(wire.size() + 16);
    char* text = nullptr;
    size_t size = 0;
    ASSERT_EQ(ReadSecMSG(&portald_keys, wire.data(), clear.data(), kDb, static_cast<unsigned int>(got - 1), &size,
                         "127.0.0.1", &text),
              0);
    EXPECT_EQ(std::string(text, size), "#!-agent ack ");
    // The counter holds the enciphered size on the wire, not the length of the text. It can be
    // compared exactly because the fixture resets the state for each test.
    cJSON* state = rem_create_state_json();
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(state, "metrics"), "bytes"), "sent")
                  ->valuedouble,
              static_cast<double>(got));
    cJSON_Delete(state);
    // The global must not keep naming a descriptor that is about to be closed.
    portald_udp_socket = -1;
    close(daemon);
    close(agent);
}

TEST_F(Sender, AFullTcpQueueIsReportedWithItsSocketWhenNotWaiting)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const struct sockaddr_storage address = loopback();
    nb_open(&netbuffer_send, pair[0], &address);
    db()->transport = REMOTE_TCP;
    db()->socket = pair[0];
    EXPECT_EQ(send_msg_nowait("002", "first", -1, nullptr), 0);
    // Leaves less than 120 bytes free, since "first" is queued already; that is too little for
    // another enciphered message.
    const std::string filler(static_cast<size_t>(portald_options.send_buffer_size) - 120, 'f');
    ASSERT_EQ(nb_queue_nowait(&netbuffer_send, pair[0], filler.data(), filler.size()), 0);
    int peer = -1;
    // A full queue gives -2, apart from the -1 of other failures, and fills in the socket
    // concerned. The earlier call shows that the pointer may be null.
    EXPECT_EQ(send_msg_nowait("002", "does not fit", -1, &peer), -2);
    EXPECT_EQ(peer, pair[0]);
    close(pair[0]);
    close(pair[1]);
}

TEST_F(Sender, AReplacedKeyFileIsReloaded)
{
    EXPECT_EQ(check_keyupdate(), 0);
    {
        std::ofstream("client.keys.new") << "001 web any " << std::string(64, 'a') << "\n003 new any "
                                         << std::string(64, 'c') << "\n";
    }
    // Written under another name and renamed, so the reload finds a complete file in place of the
    // old one.
    std::filesystem::rename("client.keys.new", "client.keys");
    EXPECT_EQ(check_keyupdate(), 1);
    EXPECT_GE(TV_FindKeyById(&portald_keys, "003"), 0);
    // The reload replaces the table: an agent missing from the new file is gone, not kept.
    EXPECT_LT(TV_FindKeyById(&portald_keys, "002"), 0);
}
} // namespace
