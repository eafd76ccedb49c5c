// Tests of the add and remove requests against fake enrollment and relay peers: local and
// relayed adds, refusals, one send only, attempts and retried error words.
#include <gtest/gtest.h>

#include <atomic>
#include <cJSON.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <daemon_clients/agent_requests.h>
#include <shared/sig_op.h>
#include <tv_net/tv_net.h>

#include <testkit/privateMounts.hpp>
#include <testkit/socketVocabulary.hpp>

namespace fs = std::filesystem;

namespace
{
// The enrollment daemon's request inside a relayed message, as text.
std::string relayedRequest(const std::string& message)
{
    cJSON* root = cJSON_Parse(message.c_str());
    char* text = cJSON_PrintUnformatted(cJSON_GetObjectItem(root, "message"));
    std::string request = text != nullptr ? text : "";
    cJSON_free(text);
    cJSON_Delete(root);
    return request;
}

// A peer on one of the request sockets: each accepted connection gets the handler.
class FakePeer
{
public:
    using Handler = std::function<void(int sock)>;

    FakePeer(const char* path, Handler handler) : m_handler(std::move(handler))
    {
        m_listen = TV_BindUnixDomain(path, SOCK_STREAM, OS_MAXSTR);
        EXPECT_GE(m_listen, 0) << path;
        m_thread = std::thread(
            [this]
            {
                for (;;)
                {
                    const int sock = accept(m_listen, nullptr, nullptr);
                    if (sock < 0 || m_stop)
                    {
                        if (sock >= 0)
                        {
                            close(sock);
                        }
                        return;
                    }
                    ++connections;
                    m_handler(sock);
                    close(sock);
                }
            });
    }
    ~FakePeer()
    {
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
    }
    std::atomic<int> connections {0};

private:
    Handler m_handler;
    int m_listen = -1;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

std::string recv_cluster(int sock)
{
    std::vector<char> buffer(OS_MAXSTR);
    const int n = TV_RecvSecureClusterTCP(sock, buffer.data(), buffer.size());
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : "";
}

void reply_cluster(int sock, const std::string& text, const char* command = "ok")
{
    TV_SendSecureTCPCluster(sock, command, text.data(), text.size());
}

std::atomic<int> g_sleeps {0};
void count_sleep(int64_t)
{
    ++g_sleeps;
}

class AgentRequestTest : public ::testing::Test
{
protected:
    fs::path m_dir;
    fs::path m_old;
    void SetUp() override
    {
        char templ[] = "/tmp/daemon_clients_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        m_old = fs::current_path();
        fs::current_path(m_dir);
        fs::create_directories("queue/sockets");
        g_sleeps = 0;
        static const kelto_clock_t clock {nullptr, nullptr, count_sleep};
        TEST_w_agent_requests_set_clock(&clock);
    }
    void TearDown() override
    {
        TEST_w_agent_requests_set_clock(nullptr);
        w_sig_set_received(0);
        fs::current_path(m_old);
        fs::remove_all(m_dir);
    }
};

const enrolld_force_options_t kForce {1, 0, 1, 7200, 60};
} // namespace

TEST_F(AgentRequestTest, LocalAddSendsTheRequestAndReadsTheId)
{
    std::string seen;
    FakePeer daemon(AUTH_LOCAL_SOCK,
                    [&](int sock)
                    {
                        std::vector<char> buffer(OS_MAXSTR);
                        const int n = TV_RecvSecureTCP(sock, buffer.data(), buffer.size());
                        seen.assign(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
                        const std::string reply = R"({"error":0,"data":{"id":"007","key":"k"}} trailing)";
                        TV_SendSecureTCP(sock, static_cast<uint32_t>(reply.size()), reply.data());
                    });
    const int sock = auth_connect();
    ASSERT_GE(sock, 0);
    char id[258] = "";
    EXPECT_EQ(w_request_agent_add_local(sock, id, "web01", "any", "default", nullptr, &kForce, 0, "007", 0), 0);
    w_close_socket(sock);
    EXPECT_STREQ(id, "007");
    EXPECT_EQ(seen, R"({"arguments":{"name":"web01","ip":"any","groups":"default","id":"007","force":)"
                    R"({"disconnected_time":{"enabled":true,"value":7200},"enabled":true,"key_mismatch":false,)"
                    R"("after_registration_time":60}},"function":"add"})");
    EXPECT_EQ(testkit::authUndeclared(seen), "");
}

TEST_F(AgentRequestTest, ClusteredAddThroughTheRelay)
{
    std::vector<std::string> requests;
    FakePeer relay(CLUSTER_SOCK,
                   [&](int sock)
                   {
                       requests.push_back(recv_cluster(sock));
                       reply_cluster(sock, R"({"error":0,"data":{"id":"012","key":"secretkey"}})");
                   });
    char response[OS_SIZE_2048] = "";
    char* id = nullptr;
    char* key = nullptr;
    char* secret = nullptr;
    ASSERT_EQ(w_request_agent_add_clustered(response, "web01", "10.0.0.5", nullptr, "hash", &id, &key, &secret,
                                            nullptr, nullptr, "tok", "kid1", "bearer1", "api", nullptr),
              0);
    EXPECT_STREQ(id, "012");
    EXPECT_STREQ(key, "secretkey");
    EXPECT_STREQ(secret, "");
    free(id);
    free(key);
    free(secret);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0], R"({"daemon_name":"enrolld","message":{"arguments":{"name":"web01","ip":"10.0.0.5",)"
                           R"("key_hash":"hash","token_id":"tok","reenroll":{"kid":"kid1","bearer":"bearer1"},)"
                           R"("source":"api"},"function":"add"}})");

    // No secret asked for: a legacy request.
    id = key = nullptr;
    ASSERT_EQ(w_request_agent_add_clustered(response, "web02", "any", nullptr, nullptr, &id, &key, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    free(id);
    free(key);
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[1].find(R"("ip":"any","legacy":true},"function":"add")"), std::string::npos) << requests[1];
    for (const std::string& request : requests)
    {
        EXPECT_EQ(testkit::authUndeclared(relayedRequest(request)), "");
    }
}

TEST_F(AgentRequestTest, RefusalKeepsTheDaemonsMessage)
{
    FakePeer relay(CLUSTER_SOCK,
                   [&](int sock)
                   {
                       recv_cluster(sock);
                       reply_cluster(sock, R"({"error":3,"message":"Duplicate agent name"})");
                   });
    char response[OS_SIZE_2048] = "";
    char* id = nullptr;
    char* key = nullptr;
    int code = 0;
    EXPECT_EQ(w_request_agent_add_clustered(response, "web01", "any", nullptr, nullptr, &id, &key, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, &code),
              -1);
    EXPECT_STREQ(response, "ERROR: Duplicate agent name");
    EXPECT_EQ(code, 3);
    EXPECT_EQ(id, nullptr);
}

TEST_F(AgentRequestTest, RelayClosingAfterReadingGetsOneSendOnly)
{
    FakePeer relay(CLUSTER_SOCK, [&](int sock) { recv_cluster(sock); });
    char response[OS_SIZE_2048] = "";
    EXPECT_EQ(w_request_agent_remove_clustered(response, "007", -1), -1);
    EXPECT_EQ(relay.connections.load(), 1);
    EXPECT_EQ(g_sleeps.load(), 0);
    EXPECT_STREQ(response, "ERROR: Cannot communicate with master");
}

TEST_F(AgentRequestTest, TenAttemptsWhenNoRelayListens)
{
    char response[OS_SIZE_2048] = "";
    testing::internal::CaptureStderr();
    EXPECT_EQ(w_request_agent_remove_clustered(response, "007", 1), -2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_sleeps.load(), 9);
    EXPECT_NE(log.find("Could not send message through the cluster after '10' attempts."), std::string::npos) << log;
    EXPECT_STREQ(response, "ERROR: Cannot communicate with master");

    // A stop in progress ends the retries at once.
    g_sleeps = 0;
    w_sig_set_received(1);
    EXPECT_EQ(w_request_agent_remove_clustered(response, "007", 1), -2);
    EXPECT_EQ(g_sleeps.load(), 0);
}

TEST_F(AgentRequestTest, RelayErrorWordIsRetried)
{
    std::vector<std::string> requests;
    FakePeer relay(CLUSTER_SOCK,
                   [&](int sock)
                   {
                       requests.push_back(recv_cluster(sock));
                       if (requests.size() == 1)
                       {
                           reply_cluster(sock, "not delivered", TV_CLUSTER_ERR_CMD);
                       }
                       else
                       {
                           reply_cluster(sock, R"({"error":0})");
                       }
                   });
    char response[OS_SIZE_2048] = "";
    EXPECT_EQ(w_request_agent_remove_clustered(response, "007", -1), 0);
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(g_sleeps.load(), 1);
    EXPECT_EQ(requests[1], R"({"daemon_name":"enrolld","message":{"arguments":{"id":"007"},"function":"remove"}})");
    EXPECT_EQ(testkit::authUndeclared(relayedRequest(requests[1])), "");
}

TEST(AgentAddResponse, Table)
{
    const struct
    {
        const char* reply;
        int result;
        const char* response;
        const char* id;
        const char* secret;
    } cases[] = {
        {R"({"error":0,"data":{"id":"001","key":"k","reenroll_secret":"s3"}})", 0, "", "001", "s3"},
        {R"({"error":0,"data":{"id":"001","key":"k"}})", 0, "", "001", ""},
        {R"({"error":3,"message":"refused"})", -1, "ERROR: refused", "", ""},
        {R"({"error":3})", -1, "ERROR: (undefined)", "", ""},
        {R"({"error":0})", -2, "ERROR: Invalid message format", "", ""},
        {R"({"error":"0","data":{}})", -2, "ERROR: Invalid message format", "", ""},
        {R"({"error":0,"data":{"key":"k"}})", -2, "ERROR: Invalid message format", "", ""},
        {R"({"error":0,"data":{"id":null,"key":"k"}})", -2, "ERROR: Invalid message format", "", ""},
        {R"(not json)", -2, "ERROR: Invalid message format", "", ""},
    };
    for (const auto& c : cases)
    {
        char response[OS_SIZE_2048] = "";
        char id[258] = "";
        char key[129] = "";
        char secret[65] = "";
        int code = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(w_parse_agent_add_response(c.reply, response, id, key, secret, 0, 0, &code), c.result) << c.reply;
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(response, c.response) << c.reply;
        EXPECT_STREQ(id, c.id) << c.reply;
        EXPECT_STREQ(secret, c.secret) << c.reply;
    }
    EXPECT_EXIT(w_parse_agent_add_response("{}", nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr),
                testing::ExitedWithCode(1), "No such status from response.");
}

namespace
{
time_t g_now = 0;
time_t fake_now()
{
    return g_now;
}
} // namespace

TEST(AgentAddResponse, FieldTypeReportedOncePerMinute)
{
    static const kelto_clock_t clock {fake_now, nullptr, nullptr};
    TEST_w_agent_requests_set_clock(&clock);
    const std::string report = "Invalid agent addition response: field 'data' has an unexpected type.";
    size_t reported = 0;
    // Far from any earlier report, then 30 s later, then 61 s after the first, then a clock set back.
    for (time_t at : {1000000, 1000030, 1000061, 999000})
    {
        g_now = at;
        char response[OS_SIZE_2048] = "";
        char id[258] = "";
        testing::internal::CaptureStderr();
        EXPECT_EQ(w_parse_agent_add_response(R"({"error":0,"data":[1]})", response, id, nullptr, nullptr, 0, 0,
                                             nullptr),
                  -2);
        const std::string log = testing::internal::GetCapturedStderr();
        reported += log.find(report) != std::string::npos ? 1 : 0;
        EXPECT_EQ(reported, at == 1000030 ? 1U : (at == 1000000 ? 1U : (at == 1000061 ? 2U : 3U))) << at << log;
    }
    TEST_w_agent_requests_set_clock(nullptr);
}

TEST(GroupName, Table)
{
    const std::string long_name(256, 'g');
    const std::string long_multi = "a," + long_name;
    const std::string huge_multi = "a," + std::string(65535, 'b');
    const struct
    {
        std::string name;
        int result;
        const char* response;
    } cases[] = {
        {"default", 0, ""},
        {"a,b", 0, ""},
        {"a:b", -1, "ERROR: Invalid group name: a:b... characters '\\/:*?\"<>|,' are prohibited"},
        {"web_(1)@x=y+z!", -1, nullptr},
        {"a,b:c", -1, nullptr},
        {"a\\b,c", 0, ""},
        {"", -8, "ERROR: Invalid group name: Empty Group"},
        {"a,,b", -5, "ERROR: Invalid group name: a,,b... consecutive ',' are not allowed"},
        {",a", -6, "ERROR: Invalid group name: ,a... cannot start or end with ','"},
        {"a,", -6, "ERROR: Invalid group name: a,... cannot start or end with ','"},
        {"a b", -1, "ERROR: Invalid group name: a b... characters '\\/:*?\"<>|,' are prohibited"},
        {"a,b c", -4, "ERROR: Invalid group name: a,b c... white spaces are not allowed"},
        {long_name, -2, nullptr},
        {long_multi, -7, nullptr},
        {huge_multi, -3, nullptr},
        {",,", -5, nullptr},
        {"a/b", -1, nullptr},
        {".", -1, "ERROR: Invalid group name: .... '.' and '..' are not allowed"},
        {"..", -1, nullptr},
        {"a,..", -1, nullptr},
        {".,b", -1, nullptr},
        {"..a", 0, ""},
    };
    for (const auto& c : cases)
    {
        char response[OS_SIZE_2048] = "";
        EXPECT_EQ(w_validate_group_name(c.name.c_str(), response), c.result) << c.name.substr(0, 20);
        if (c.response)
        {
            EXPECT_STREQ(response, c.response) << c.name;
        }
        EXPECT_EQ(w_validate_group_name(c.name.c_str(), nullptr), c.result);
    }
}

TEST(GroupName, NameTable)
{
    // One answer per name of the shared table of group names (1: accepted).
    const std::string names[] = {"",    ".",   "..",  "a",   std::string(255, 'a'), std::string(256, 'a'),
                                 "a\\b", "a:b", "a;b", "a=b", "a+b",  "a!b",  "a@b", "a(b)", "a,b", "a b", "a/b",
                                 "\xC3\xA9", "\x7f"};
    std::string answers;
    for (const auto& name : names)
    {
        answers += w_validate_group_name(name.c_str(), nullptr) == 0 ? '1' : '0';
    }
    EXPECT_EQ(answers, "0001101000000010000");
}

TEST_F(AgentRequestTest, AgentInformationFile)
{
    EXPECT_EQ(tv_read_agent_name(), nullptr);
    EXPECT_EQ(g_sleeps.load(), 1);
    ASSERT_EQ(tv_write_agent_info("web01", "ignored", "007", nullptr), 1);
    std::ifstream in(AGENT_INFO_FILE);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "web01\n-\n007\n-\n");
    char* name = tv_read_agent_name();
    EXPECT_STREQ(name, "web01");
    free(name);
}

// A rewrite keeps the mode the file was given, and leaves no temporary behind.
TEST_F(AgentRequestTest, AgentInformationRewriteKeepsModeAndOldFileOnFailure)
{
    const auto oldMask = umask(077);
    ASSERT_EQ(tv_write_agent_info("web01", "ignored", "007", nullptr), 1);
    umask(oldMask);
    EXPECT_EQ(fs::status(AGENT_INFO_FILE).permissions(), static_cast<fs::perms>(0640));
    fs::permissions(AGENT_INFO_FILE, static_cast<fs::perms>(0600));
    ASSERT_EQ(tv_write_agent_info("web02", "ignored", "008", "linux"), 1);
    EXPECT_EQ(fs::status(AGENT_INFO_FILE).permissions(), static_cast<fs::perms>(0600));
    EXPECT_EQ(std::distance(fs::directory_iterator("queue/sockets"), fs::directory_iterator()), 1);

    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    // A full filesystem fails the rewrite and keeps the file as it was.
    const pid_t child = fork();
    if (child == 0)
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", "queue/sockets", "tmpfs", 0, "size=4k") != 0)
        {
            _exit(2);
        }
        if (tv_write_agent_info("web01", "ignored", "007", nullptr) != 1)
        {
            _exit(3);
        }
        const std::string longName(8192, 'a');
        if (tv_write_agent_info(longName.c_str(), "ignored", "007", nullptr) != 0)
        {
            _exit(4);
        }
        std::ifstream in(AGENT_INFO_FILE);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool clean = std::distance(fs::directory_iterator("queue/sockets"), fs::directory_iterator()) == 1;
        _exit(content == "web01\n-\n007\n-\n" && clean ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(AgentRequestTest, KeyFileAndProfileUnderTheConfigurationDirectory)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const fs::path etc = m_dir / "etc";
    fs::create_directories(etc);
    // Lines read as the key table reads them: a tabbed one names its agent, a short one none.
    std::ofstream(etc / "client.keys") << "001 first any k1\n\n# c\n002 web01 10.0.0.1 k2\n003 !gone any k3\n"
                                          "004\ttabbed\tany\tk4\r\n005 short any\n";
    std::ofstream(etc / "kelto-manager.conf")
        << "<kelto_config><agent><config-profile>one</config-profile></agent>"
           "<agent><config-profile>two</config-profile></agent></kelto_config>\n";
    testkit::PrivateMounts mounts;
    mounts.configDir = etc;
    mounts.scratch = m_dir / "scratch";
    const std::string result = testkit::inPrivateMounts(
        mounts,
        []
        {
            std::string out;
            for (const char* name : {"first", "web01", "nobody", "tabbed", "short", "!gone"})
            {
                char* id = get_agent_id_from_name(name);
                out += std::string(id ? id : "null") + ";";
                free(id);
            }
            char* profile = tv_read_agent_profile();
            out += profile ? profile : "null";
            free(profile);
            return out;
        });
    EXPECT_EQ(result, "001;002;null;004;null;null;two");
}

TEST(SourceAddress, IsAnAddressWhenThereIsARoute)
{
    char* ip = get_default_source_ip();
    if (ip != nullptr)
    {
        unsigned char buffer[16];
        EXPECT_TRUE(inet_pton(AF_INET, ip, buffer) == 1 || strchr(ip, ':') != nullptr) << ip;
        EXPECT_STRNE(ip, "0.0.0.0");
    }
    free(ip);
    EXPECT_EQ(get_route_source_ip(AF_UNIX), nullptr);
}
