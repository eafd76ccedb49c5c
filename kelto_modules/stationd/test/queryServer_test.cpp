// Tests of kmodules.sock with a few module entries: requests, oversized and silent clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cJSON.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <shared/validate_op.h>
#include <stationd/controlModule.h>
#include <stationd/hostOptions.h>
#include <stationd/libraryModules.h>
#include <stationd/moduleTable.h>
#include <stationd/queryServer.h>
#include <tv_net/tv_net.h>

#include <testkit/tempHome.hpp>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace
{
// The query socket of a host holding the feed_keeper, vault_server and control entries.
class QuerySocket : public testkit::TempHomeTest
{
protected:
    // Runs kmcom_main for the current test. It must be joined before it is assigned again or
    // destroyed, because std::thread ends the process if it is still joinable then.
    std::thread m_thread;

    // The base SetUp comes first because m_dir is used right after it. Options and module entries
    // are in place before startServer, so the server thread starts with the table complete.
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        fs::create_directories("queue/sockets");
        TEST_w_set_internal_options_path((m_dir / "internal_options.conf").c_str());
        km_read_module_options();
        TEST_km_clear_modules();
        km_append_module(km_feed_keeper_read());
        km_append_module(km_vault_server_read());
        km_append_module(km_control_read());
        km_set_socket_group(getgid());
        startServer();
    }
    // The server thread is joined before the modules are cleared, so it cannot be answering from
    // the table while it is emptied.
    void TearDown() override
    {
        stopServer();
        TEST_km_clear_modules();
        testkit::TempHomeTest::TearDown();
    }
    void startServer()
    {
        km_shutdown_flag = 0;
        m_thread = std::thread([] { kmcom_main(nullptr); });
        // Polls for the socket's path for at most 200 x 5 ms = 1 s. Running out of tries is not
        // reported here; a later ask then returns "<no connection>".
        for (int i = 0; i < 200 && !fs::exists(KM_QUERY_SOCK); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The flag goes back to 0 only after the join; cleared earlier, the server thread could miss
    // the request to stop.
    void stopServer()
    {
        km_shutdown_flag = 1;
        m_thread.join();
        km_shutdown_flag = 0;
    }
    // One framed request; "<none>" when the server closed without an answer.
    static std::string ask(const std::string& request)
    {
        const int sock = TV_ConnectUnixDomain(KM_QUERY_SOCK, SOCK_STREAM, 65536);
        if (sock < 0)
        {
            return "<no connection>";
        }
        // Bounds the wait, so a server that neither answers nor closes fails the comparison
        // instead of hanging the test.
        TV_SetRecvTimeout(sock, 5, 0);
        TV_SendSecureTCP(sock, static_cast<uint32_t>(request.size()), request.data());
        static char buffer[65537];
        const int length = TV_RecvSecureTCP(sock, buffer, 65536);
        close(sock);
        return length <= 0 ? "<none>" : std::string(buffer, static_cast<size_t>(length));
    }
};

// The near-miss requests pin down how commands are matched: "getconfigX" still counts as getconfig
// without arguments, while "getallconfig " with a trailing space and "control_syncX" are
// unrecognized. In "getconfig kmodules " the trailing space makes the section name an unknown one.
TEST_F(QuerySocket, RequestTable)
{
    // Shared by two answers: the internal_options section and the "kmodules" member of
    // getallconfig.
    const std::string options = R"({"internal_options":{"kelto_modules.task_nice":10,"kelto_modules.max_eps":100,)"
                                R"("kelto_modules.kill_timeout":10,"kelto_modules.socket_timeout":1,)"
                                R"("kelto_modules.unmask_credentials":0,"kelto_modules.debug":0}})";
    struct Case
    {
        std::string request;
        std::string answer;
    };
    const Case cases[] = {
        {"getconfig", "err KMCOM getconfig needs arguments"},
        {"getconfigX", "err KMCOM getconfig needs arguments"},
        {"getconfig kmodules",
         R"(ok {"kmodules":[{"feed_keeper":{"enabled":"yes"}},{"vault_server":{}},{"kelto_control":{"enabled":"yes"}}]})"},
        {"getconfig kmodules ", "err Could not get requested section"},
        {"getconfig internal_options", "ok " + options},
        {"getallconfig",
         R"(ok {"feed_keeper":{"enabled":"yes"},"kelto_control":{"enabled":"yes"},"kmodules":)" + options + "}"},
        {"getallconfig ", "err Unrecognized command"},
        {"query control anything", R"(err {"error":3,"message":"This module does not support queries"})"},
        {"query nosuch anything", R"(err {"error":2,"message":"Module not found or not configured"})"},
        {"query control", R"(err {"error":1,"message":"Module query needs arguments"})"},
        {"control_sync anything", "<none>"},
        {"vault_server_vd_sync x", "<none>"},
        {"control_syncX", "err Unrecognized command"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ask(c.request), c.answer) << c.request;
    }
}

TEST_F(QuerySocket, OversizedAndSilentClientsGetNoAnswer)
{
    const int sock = TV_ConnectUnixDomain(KM_QUERY_SOCK, SOCK_STREAM, 65536);
    ASSERT_GE(sock, 0);
    TV_SetRecvTimeout(sock, 5, 0);
    // One byte more than the 65536 that ask accepts for an answer; only this header is sent, so
    // the refusal rests on the announced length alone.
    const uint32_t length = tv_to_network_order(65537);
    // The server runs as a thread of this process, so capturing stderr here also collects its
    // warnings. It has to start before the first bad header is sent.
    testing::internal::CaptureStderr();
    ASSERT_EQ(write(sock, &length, sizeof length), 4);
    char byte = 0;
    // A result of 0 means the server closed the connection; running into the 5 s receive timeout
    // would give -1 and fail.
    EXPECT_EQ(read(sock, &byte, 1), 0);
    close(sock);

    // Silent for the whole socket timeout (1 s): dropped with the warning.
    const int silent = TV_ConnectUnixDomain(KM_QUERY_SOCK, SOCK_STREAM, 65536);
    // Longer than the server's 1 s, so its close arrives before this side gives up.
    TV_SetRecvTimeout(silent, 5, 0);
    EXPECT_EQ(read(silent, &byte, 1), 0);
    close(silent);
    // Shows that the server still answers after dropping both clients.
    EXPECT_EQ(ask("getconfig kmodules").rfind("ok ", 0), 0U);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("At kmcom_main(): TV_RecvSecureTCP(): response size is bigger than expected"));
    EXPECT_THAT(log, HasSubstr("a local client sent nothing for 1 seconds before completing its request."));
}

TEST_F(QuerySocket, FiftyStalledClientsDoNotHoldUpAnother)
{
    // Each stalled client may keep its place for ten seconds.
    stopServer();
    // The temporary stream is closed at the end of this statement, so the line is on file before
    // the options are read again. No server thread runs while they change.
    std::ofstream(m_dir / "internal_options.conf") << "kelto_modules.socket_timeout=10\n";
    km_read_module_options();
    startServer();
    std::vector<int> stalled;
    for (int i = 0; i < 50; ++i)
    {
        stalled.push_back(TV_ConnectUnixDomain(KM_QUERY_SOCK, SOCK_STREAM, 65536));
        // 18 is the length of "getconfig kmodules"; the odd clients send 9 of those bytes after
        // the header, the even ones just 2 bytes of the header.
        ASSERT_GE(stalled.back(), 0);
        // Half a header, or a header and part of its request.
        const uint32_t length = 18;
        std::string part(reinterpret_cast<const char*>(&length), 4);
        part = i % 2 == 0 ? part.substr(0, 2) : part + "getconfig";
        ASSERT_EQ(write(stalled.back(), part.data(), part.size()), static_cast<ssize_t>(part.size()));
    }
    // Answered within ask's five seconds, where one connection at a time took fifty times ten.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask("getconfig kmodules").rfind("ok ", 0), 0U);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The stalled connections stay open until the timed request is over, otherwise there would be
    // nothing to hold it up.
    for (const int fd : stalled)
    {
        close(fd);
    }
}
} // namespace
