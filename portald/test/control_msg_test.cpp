// Tests of the control worker against a database daemon child: connection status from
// startup, keepalive and shutdown, version checks, merged files sent to outdated agents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <daemon_clients/agent_requests.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <portald/agent_status/agent_meta.h>
#include <portald/agent_status/control_msg.h>
#include <portald/file_sender.h>
#include <portald/intake/control_queue.h>
#include <portald/shared_groups/shared_files.h>
#include <tv_crypto/md5_op.h>
#include <tv_net/tv_net.h>

#include "kdbChild.hpp"
#include "portaldFixture.hpp"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
namespace fs = std::filesystem;

// This is the position in portald_keys.entries, not the agent's number: agent 002 is the second
// entry, so its index is 1.
constexpr int kDb = 1; // agent 002, registered for 127.0.0.1

// The line with the merged file's checksum comes last and is left to the caller. An empty text
// gives a keepalive that reports no merged file.
std::string keepalive(const std::string& sumLine)
{
    return "Linux |db |5.10.0 |#1 SMP |x86_64 [Debian GNU/Linux|debian: 12 (bookworm)] - Kelto v4.9.0 / ab12\n"
           "\"role\":db\n#\"_agent_ip\":127.0.0.1\n"
           + sumLine;
}

// Agent 002 talking to the daemon's intake over UDP, with kelto-manager-db behind it.
class ControlMessages : public PortaldHome
{
protected:
    KdbChild m_db;
    // Stays -1 until SetUp opens the socket, which is how TearDown and SharedDelivery recognise a
    // skipped test.
    int m_agent = -1;
    int m_daemon = -1;
    // The worker's database connection, passed by address so that it can be kept from one message
    // to the next.
    int m_kdb = -1;
    // Given as the sender of each message, so that the daemon's replies come back to m_agent.
    struct sockaddr_storage m_agentAddress {};
    batch_queue* m_events = nullptr;

    // The order matters: the home directory comes before the database that starts in it, the
    // agents before any message, and the shared directories before init() scans them. init()
    // itself is left to the tests, which can change the node's role or add files first.
    void SetUp() override
    {
        if (!KdbChild::available())
        {
            GTEST_SKIP() << "needs root and the kelto-manager user";
        }
        PortaldHome::SetUp();
        ASSERT_TRUE(m_db.start(m_dir));
        // Agent 2 gets the name "db", the one expected in the log lines of rejected messages.
        for (const auto& [id, name] : {std::pair {1, "web"}, std::pair {2, "db"}})
        {
            ASSERT_EQ(kdb_insert_agent(id, name, "any", "any", std::string(64, 'c').c_str(), nullptr, nullptr, 0,
                                       nullptr),
                      0);
        }
        ASSERT_EQ(kdb_insert_group("default", nullptr), 0);
        fs::create_directories(m_dir / "shared");
        fs::create_directories(m_dir / MULTIGROUPS_DIR);
        TEST_shared_files_set_dirs((m_dir / "shared").c_str(), MULTIGROUPS_DIR);
        agent_metadata_init();
        control_queue_init(16384);
        m_agent = socket(AF_INET, SOCK_DGRAM, 0);
        m_daemon = socket(AF_INET, SOCK_DGRAM, 0);
        // Port 0 lets the kernel choose a free port. getsockname then writes the chosen one back,
        // and without it the replies would be sent to port 0.
        m_agentAddress = loopback(0);
        socklen_t length = sizeof(struct sockaddr_in);
        ASSERT_EQ(bind(m_agent, reinterpret_cast<struct sockaddr*>(&m_agentAddress), length), 0);
        ASSERT_EQ(getsockname(m_agent, reinterpret_cast<struct sockaddr*>(&m_agentAddress), &length), 0);
        // Replies leave through this second socket, so what the test reads from m_agent is only
        // what the daemon has sent.
        portald_udp_socket = m_daemon;
        m_events = batch_queue_init(100);
        batch_queue_set_dispose(m_events, event_item_free);
        // Tests run as the master unless they set this to 1 before init().
        portald_worker_node = 0;
        portald_remote.allow_higher_versions = 0;
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp skipped the test, and in that case no socket was opened
        // and there is no home to remove.
        if (m_agent < 0)
        {
            return;
        }
        // The client's connection is closed before the database behind it is stopped.
        kdbc_close(&m_kdb);
        TEST_control_queue_reset();
        TEST_manager_reset();
        TEST_shared_files_set_dirs(nullptr, nullptr);
        batch_queue_free(m_events);
        portald_udp_socket = -1;
        portald_worker_node = 0;
        close(m_agent);
        close(m_daemon);
        m_db.stop();
        PortaldHome::TearDown();
    }

    // The daemon's first scan of the shared groups, and its tables.
    void init() { manager_init(); }
    // Takes one message through the real intake on the calling thread: enciphered, pushed to the
    // input queue, popped and handled. When it returns, any acknowledgement has been sent and a
    // control message for the worker is queued, but nothing has been processed until work() runs.
    void send(const std::string& text)
    {
        const std::string frame = agentMessage(kDb, text);
        rem_msgpush(frame.data(), frame.size(), &m_agentAddress, -1);
        rem_msg_t* message = rem_msgpop();
        HandleSecureMessage(message, m_events);
        rem_msg_free(message);
    }
    // The control worker's turn over everything queued.
    void work()
    {
        // The size is looked at before each turn, so the worker is not called on an empty queue
        // and the loop ends once all messages are done.
        while (indexed_queue_size(control_queue) > 0)
        {
            control_msg_process_next(&m_kdb);
        }
    }
    // What the agent has received so far, deciphered.
    std::vector<std::string> replies()
    {
        std::vector<std::string> out;
        // Larger than the biggest UDP payload, so no datagram is cut short.
        char datagram[70000];
        for (;;)
        {
            // Without waiting, an empty socket returns -1 and ends the loop. Each call therefore
            // drains the socket and returns only what arrived since the previous call.
            const ssize_t got = recv(m_agent, datagram, sizeof datagram, MSG_DONTWAIT);
            if (got <= 0)
            {
                return out;
            }
            std::string wire(datagram, static_cast<size_t>(got));
            wire.push_back('\0');
            std::vector<char> clear(wire.size() + 64);
            char* text = nullptr;
            size_t size = 0;
            const int decoded = ReadSecMSG(&portald_keys, wire.data(), clear.data(), kDb,
                                           static_cast<unsigned int>(got - 1), &size, "127.0.0.1", &text);
            // Results 0 and 4 count as deciphered. Anything else becomes a visible entry, so an
            // unexpected datagram makes the comparison fail instead of vanishing.
            out.push_back(decoded == 0 || decoded == 4 ? std::string(text, size) : "<undecodable>");
        }
    }
    static std::string column(const char* name) { return KdbChild::column(2, name); }
    static void sql(const std::string& statement)
    {
        // Checks that the answer starts with "ok". The assertion returns from this helper only, so
        // the test goes on after a failed statement, with the failure recorded.
        ASSERT_EQ(KdbChild::ask("global sql " + statement).rfind("ok", 0), 0u) << statement;
    }
    // The entry belongs to the table. The tests use the pointer at once, so a keepalive must have
    // been processed before this is called.
    static const pending_data_t* pending() { return static_cast<const pending_data_t*>(TVHash_Get(pending_data, "002")); }
};

TEST_F(ControlMessages, StartupKeepaliveAndShutdownSetTheConnectionStatus)
{
    init();
    send("#!-agent startup {\"version\":\"v4.9.0\"}");
    // The acknowledgement is already there before work(), so it comes from the intake and not from
    // the control worker.
    EXPECT_THAT(replies(), ElementsAre("#!-agent ack "));
    EXPECT_EQ(rem_control_queue_usage(), 1u);
    EXPECT_EQ(portald_keys.entries[kDb]->control_flag, 1);
    work();
    EXPECT_EQ(rem_control_queue_usage(), 0u);
    // A start-up only makes the agent pending; it takes the keepalive below to make it active.
    EXPECT_EQ(column("connection_status"), "pending");
    EXPECT_EQ(column("sync_status"), "synced");

    // The text after the merged line has no newline of its own. It must be cut off, which is why
    // the stored message is expected to end with "merged.mg" and its newline.
    send("#!-" + keepalive("0123456789abcdef0123456789abcdef merged.mg\ntail without newline"));
    EXPECT_THAT(replies(), ElementsAre("#!-agent ack "));
    work();
    EXPECT_EQ(column("connection_status"), "active");
    EXPECT_EQ(column("os_platform"), "debian");
    EXPECT_EQ(portald_keys.entries[kDb]->control_flag, 0) << "the first keep-alive after the start-up clears it";
    EXPECT_THAT(std::string(pending()->message), ::testing::EndsWith("merged.mg\n"));
    agent_meta_t meta;
    ASSERT_EQ(agent_meta_snapshot_str("002", &meta), 0);
    EXPECT_STREQ(meta.os_platform, "debian");
    agent_meta_clear(&meta);

    // The blank at the end belongs to the message: the next test sends the same words without it
    // and sees them rejected.
    send("#!-agent shutdown ");
    EXPECT_TRUE(replies().empty()) << "a shutdown is not acknowledged";
    work();
    EXPECT_EQ(column("connection_status"), "disconnected");
    EXPECT_EQ(column("status_code"), "3");
}

// Each rejected message must leave three traces: its own reason in the log, the general line
// naming agent 002, and neither a reply nor an entry in the control queue.
TEST_F(ControlMessages, InvalidControlMessagesAreDroppedWithTheirReason)
{
    init();
    struct Case
    {
        const char* text;
        const char* log;
    } cases[] = {
        {"#!-agent shutdown", "Invalid message from agent: 'db' (002)"},
        {"#!-agent shutdown now", "Invalid message from agent: 'db' (002)"},
        {"#!-no newline here", "Invalid message from agent: 'db' (002)"},
        {"#!-req 1a2b", "Request control format error."},
    };
    // The request case has an identifier but nothing after it. The valid one sent after the loop
    // differs only by the text "ok" that follows.
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.text);
        ::testing::internal::CaptureStderr();
        send(item.text);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, HasSubstr(item.log));
        EXPECT_THAT(log, HasSubstr("Error validating control message from agent ID '002'."));
        EXPECT_TRUE(replies().empty());
        EXPECT_EQ(rem_control_queue_usage(), 0u);
    }
    // A request answer goes to the relay and is not queued.
    send("#!-req 1a2b ok");
    EXPECT_EQ(rem_control_queue_usage(), 0u);
    cJSON* state = rem_create_state_json();
    const cJSON* received = cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(state, "metrics"), "messages"),
                                                "received_breakdown");
    // Two requests have been sent by now, the malformed one in the loop and the valid one. The
    // count of 1 shows that a rejected request is not counted.
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(received, "control_breakdown"), "request")->valuedouble, 1.0);
    // The objects looked up above are borrowed from this tree, so it is deleted only after the
    // last of them has been read.
    cJSON_Delete(state);
}

// Only JSON that parses can be refused: a version above the limit gives status code 1 and a
// version that is not text gives 2. Text that is no JSON, or is broken, is acknowledged like a
// start-up without a version.
TEST_F(ControlMessages, StartupVersionsAgainstTheManagerVersion)
{
    init();
    struct Case
    {
        const char* startup;
        bool allowHigher;
        std::vector<std::string> replies;
        const char* statusCode;
        const char* connection;
    } cases[] = {
        {"{\"version\":\"v5.1.0\"}",
         false,
         {"#!-err {\"message\":\"Agent version must be lower or equal to manager version\"}"},
         "1",
         "never_connected"},
        {"{\"version\":\"v5.0.9\"}", false, {"#!-agent ack "}, "0", "pending"},
        {"{\"version\":5}", false, {"#!-err {\"message\":\"Couldn't retrieve version\"}"}, "2", "never_connected"},
        {"{\"version\":\"v5.1.0\"}", true, {"#!-agent ack "}, "0", "pending"},
        {"no json at all", false, {"#!-agent ack "}, "0", "pending"},
        {"{broken", false, {"#!-agent ack "}, "0", "pending"},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.startup);
        // All cases share the agent's row. Without the reset, "pending" or a status code from the
        // case before could pass for the result of this one.
        sql("UPDATE agent SET status_code = 0, connection_status = 'never_connected' WHERE id = 2");
        portald_remote.allow_higher_versions = item.allowHigher;
        send(std::string("#!-agent startup ") + item.startup);
        work();
        // Comparing the whole list also shows that a refused agent gets the error alone, with no
        // acknowledgement before or after it.
        EXPECT_EQ(replies(), item.replies);
        EXPECT_EQ(column("status_code"), item.statusCode);
        EXPECT_EQ(column("connection_status"), item.connection);
    }
}

// A stand-in for the cluster daemon: answers one "sendsync" with the master's reply.
class FakeCluster
{
public:
    // The socket is bound before the thread starts, so a client can connect as soon as the
    // constructor returns, even if the thread has not reached accept() yet.
    explicit FakeCluster(std::string answer) : m_answer(std::move(answer))
    {
        m_listener = TV_BindUnixDomain(CLUSTER_SOCK, SOCK_STREAM, 65536);
        m_thread = std::thread(
            [this]
            {
                const int sock = accept(m_listener, nullptr, nullptr);
                // accept() fails when the destructor shuts the listener down before any client
                // came, and the thread then ends without a request.
                if (sock < 0)
                {
                    return;
                }
                std::string buffer(65536, '\0');
                // One byte less than the buffer is offered, so the received text is always
                // followed by a zero.
                const int length = TV_RecvSecureClusterTCP(sock, buffer.data(), buffer.size() - 1);
                m_request = length > 0 ? std::string(buffer.data(), static_cast<size_t>(length)) : "";
                TV_SendSecureTCPCluster(sock, "json", m_answer.data(), m_answer.size());
                close(sock);
            });
    }
    // The shutdown wakes a thread still blocked in accept(), without which the join could wait for
    // ever. The descriptor is closed only after the join, when the thread no longer uses it.
    ~FakeCluster()
    {
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        close(m_listener);
        unlink(CLUSTER_SOCK);
    }
    // Waits for the thread before reading m_request, so the text is complete and no lock is
    // needed. The call blocks until a client has connected; a second call returns the same text at
    // once.
    std::string request()
    {
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        return m_request;
    }

private:
    std::string m_answer;
    int m_listener = -1;
    // Started in the constructor's body and not in the initialiser list, since it writes
    // m_request, which is declared after it and would not be constructed yet.
    std::thread m_thread;
    std::string m_request;
};

TEST_F(ControlMessages, WorkerNodesAskForSynchronisation)
{
    // Set before init() so that the node is a worker from the start.
    portald_worker_node = 1;
    init();
    FakeCluster cluster(R"({"error":0,"message":"ok","data":{"group":"default"}})");
    send("#!-agent startup {\"version\":\"v4.9.0\"}");
    work();
    EXPECT_EQ(column("sync_status"), "syncreq_status");

    // No group in the database: the master assigns one through the cluster.
    sql("UPDATE agent SET sync_status = 'synced' WHERE id = 2");
    // The row was set back to "synced" just before, so the state found after this message must
    // have been written by it.
    send("#!-" + keepalive("0123456789abcdef0123456789abcdef merged.mg\n"));
    work();
    EXPECT_EQ(column("sync_status"), "syncreq") << "after a start-up";
    cJSON* request = cJSON_Parse(cluster.request().c_str());
    // If the cluster had received nothing usable, the text would be empty and parsing would give
    // null, which has to stop the test before the lookups below.
    ASSERT_NE(request, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(request, "daemon_name")->valuestring, "portald");
    const cJSON* message = cJSON_GetObjectItem(request, "message");
    EXPECT_STREQ(cJSON_GetObjectItem(message, "command")->valuestring, "assigngroup");
    const cJSON* parameters = cJSON_GetObjectItem(message, "parameters");
    EXPECT_STREQ(cJSON_GetObjectItem(parameters, "agent")->valuestring, "002");
    // The checksum is the one from the keepalive's merged line, passed on unchanged to the master.
    EXPECT_STREQ(cJSON_GetObjectItem(parameters, "md5")->valuestring, "0123456789abcdef0123456789abcdef");
    cJSON_Delete(request);
    EXPECT_STREQ(pending()->group, "default");

    ASSERT_EQ(kdb_set_agent_groups_csv(2, "default", "override", "synced", nullptr), 0);
    sql("UPDATE agent SET sync_status = 'synced' WHERE id = 2");
    send("#!-" + keepalive("0123456789abcdef0123456789abcdef merged.mg\n"));
    work();
    EXPECT_EQ(column("sync_status"), "syncreq_keepalive") << "a steady keep-alive";

    sql("UPDATE agent SET sync_status = 'synced' WHERE id = 2");
    // Only the checksum differs from the previous keepalive, and that alone turns the expected
    // state from "syncreq_keepalive" into "syncreq".
    send("#!-" + keepalive("fedcba9876543210fedcba9876543210 merged.mg\n"));
    work();
    EXPECT_EQ(column("sync_status"), "syncreq") << "a changed checksum";
}

// A missing group is logged but must not keep the status from being updated. The delivery queue
// stays empty, although a keepalive without a merged line does queue a delivery once the agent has
// a group, as SharedDelivery shows.
TEST_F(ControlMessages, AnAgentWithoutGroupOrMergedLineIsStillUpdated)
{
    init();
    ::testing::internal::CaptureStderr();
    send("#!-" + keepalive(""));
    work();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("Error getting group for agent '002'"));
    EXPECT_EQ(column("connection_status"), "active");
    EXPECT_EQ(pending_queue->elements, 0u);
}

// The group's merged file is exactly 2000 bytes: "#default\n", one header and 1974 bytes.
class SharedDelivery : public ControlMessages
{
protected:
    std::string m_sum;
    void SetUp() override
    {
        ControlMessages::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be noticed here
        // before the missing home is used.
        if (m_agent < 0)
        {
            return;
        }
        fs::create_directories(m_dir / "shared/default");
        // 1974 bytes bring the merged file to a round size: 9 for "#default" and its newline, 17
        // for the header line and 1974 for the content make 2000. The file has to exist before
        // init(), whose scan builds merged.mg from it.
        std::ofstream(m_dir / "shared/default/agent.conf") << std::string(1974, 'x');
        init();
        ASSERT_EQ(fs::file_size(m_dir / "shared/default/merged.mg"), 2000u);
        os_md5 sum;
        ASSERT_EQ(TV_MD5_File((m_dir / "shared/default/merged.mg").c_str(), sum, 1), 0);
        m_sum = sum;
        // Puts the agent in the group, so that its keepalives are compared with this group's file.
        ASSERT_EQ(kdb_set_agent_groups_csv(2, "default", "override", "synced", nullptr), 0);
    }
    size_t queued() const { return pending_queue->elements; }
};

TEST_F(SharedDelivery, AnOutdatedAgentIsSentTheFileOncePerChecksum)
{
    send("#!-" + keepalive("0123456789abcdef0123456789abcdef merged.mg\n"));
    work();
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(pending()->queued, 1);
    // The same keep-alive while the delivery waits queues nothing more.
    send("#!-" + keepalive("0123456789abcdef0123456789abcdef merged.mg\n"));
    work();
    EXPECT_EQ(queued(), 1u);
    // Empties the socket of the two acknowledgements, so that the next read holds the delivery
    // alone.
    replies();

    // Runs one delivery on the test's own thread, so all datagrams have been sent when it returns.
    rem_deliver_next();
    EXPECT_EQ(pending()->queued, 0);
    const std::vector<std::string> got = replies();
    // The 2000 bytes travel in chunks of up to 900: 900, 900 and 200. With the opening and the
    // closing message that makes five datagrams.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "#!-up file " + m_sum + " merged.mg\n");
    EXPECT_EQ(got[1].size(), 900u);
    EXPECT_EQ(got[2].size(), 900u);
    EXPECT_EQ(got[3].size(), 200u);
    EXPECT_EQ(got[1] + got[2] + got[3], "#default\n!1974 agent.conf\n" + std::string(1974, 'x'));
    EXPECT_EQ(got[4], "#!-close file ");

    // Up to date, by the merged sum or by the 4.x layout sum: nothing is queued.
    for (const std::string& sum : {m_sum, std::string(static_cast<const shared_group_t*>(TVHash_Get(groups, "default"))->legacy_sum)})
    {
        // Either checksum marks the agent as up to date, so one that reports the older layout's
        // sum is not sent the file again.
        send("#!-" + keepalive(sum + " merged.mg\n"));
        work();
        EXPECT_EQ(queued(), 0u) << sum;
    }
    // No merged-file line at all: queued.
    send("#!-" + keepalive(""));
    work();
    EXPECT_EQ(queued(), 1u);
}

TEST_F(SharedDelivery, UdpAgentsGetAPauseEvery31Chunks)
{
    // Static because the clock takes a plain function, so the lambda cannot capture anything. It
    // is set to 0 below since a static keeps its value if the test is repeated in one process.
    static std::atomic<int> pauses {0};
    pauses = 0;
    static const kelto_clock_t clock {nullptr, nullptr, [](int64_t) { ++pauses; }};
    TEST_rem_sender_set_clock(&clock);
    // Gives the daemon the agent's current address before anything is sent to it. Its
    // acknowledgement is drained further down, ahead of the count.
    send("#!-" + keepalive(""));
    // 63 full chunks of 900 bytes, 56700 in all, are just enough to reach the second pause.
    std::ofstream(m_dir / "shared/big") << std::string(63 * 900, 'y');
    replies();
    EXPECT_EQ(send_file_toagent("002", m_sum.c_str(), (m_dir / "shared/big").c_str()), 0);
    // 63 chunks with the opening and the closing message.
    EXPECT_EQ(replies().size(), 65u);
    // The pauses fall 31 chunks apart, the first after chunk 32 and the next after 32 + 31 = 63.
    EXPECT_EQ(pauses.load(), 2) << "after the 32nd and the 63rd chunk";
    TEST_rem_sender_set_clock(nullptr);

    ::testing::internal::CaptureStderr();
    // A file that cannot be read gives -1. The logged name is the one the agent would see,
    // merged.mg, and not the path that was asked for.
    EXPECT_EQ(send_file_toagent("002", m_sum.c_str(), (m_dir / "missing").c_str()), -1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("(1246): Unable to send file 'merged.mg' to agent ID '002'."));
}
} // namespace
