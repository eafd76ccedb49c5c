// Tests of the control module against a stand-in service-control program in a temp home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stationd/controlModule.h>
#include <stationd/moduleTable.h>
#include <tv_net/tv_net.h>

#include <testkit/tempHome.hpp>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace
{
// Builds the string from the returned length rather than up to the first NUL, so a wrong length or
// a stray NUL shows in the comparison. The called function allocates the answer and this helper
// frees it.
std::string answerOf(size_t (*call)(const char*, char**), const char* text)
{
    char* answer = nullptr;
    const size_t length = call(text, &answer);
    std::string out(answer, length);
    free(answer);
    return out;
}

TEST(ControlText, PrintableCopyForLogLines)
{
    // Just large enough for the longest result below: 128 escapes of four characters make 512, the
    // truncation mark adds 14 and the NUL one more, 527 in all.
    char buffer[527];
    EXPECT_STREQ(km_control_log_text("a\tb\nc\rd\\e\x7f", buffer, sizeof buffer), "a\\tb\\nc\\rd\\\\e\\x7f");
    const std::string ones(300, '\x01');
    std::string expected;
    // Of the 300 input bytes 128 are shown, each as four characters; the rest is replaced by the
    // mark.
    for (int i = 0; i < 128; ++i)
    {
        expected += "\\x01";
    }
    EXPECT_EQ(std::string(km_control_log_text(ones.c_str(), buffer, sizeof buffer)), expected + "...[truncated]");
    // "abc" and the four-character escape fill all seven bytes and leave none for the NUL. The
    // escape is dropped whole, never cut, and the text after it is not written either.
    char small[7];
    EXPECT_STREQ(km_control_log_text("abc\x01zz", small, sizeof small), "abc");
    EXPECT_STREQ(km_control_log_text(nullptr, buffer, sizeof buffer), "");
    // Even with no buffer the result is an empty string, not null, so it can go straight into a
    // log format.
    EXPECT_STREQ(km_control_log_text("x", nullptr, 0), "");
}

// A home whose bin/ holds a stand-in service-control program.
class ServiceControl : public testkit::TempHomeTest
{
protected:
    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        fs::create_directories("bin");
        // The shorter wait lets the program that never answers be rejected within the one second
        // checked below. TearDown puts 5000 back, since the setting outlives the test.
        TEST_km_control_set_status_timeout(300);
    }
    void TearDown() override
    {
        TEST_km_control_set_status_timeout(5000);
        testkit::TempHomeTest::TearDown();
    }
    // Writes the script and makes it executable. The stream is a temporary, so the file is flushed
    // and closed before the next statement. Bodies report their status on descriptor 3, where the
    // byte 1 means accepted.
    void program(const std::string& body)
    {
        std::ofstream(KM_SERVICE_CONTROL) << "#!/bin/sh\n" << body;
        fs::permissions(KM_SERVICE_CONTROL, fs::perms::owner_all);
    }
    // Polls for up to two seconds, 200 times 10 ms, and gives an empty string if the file never
    // appears. It reads as soon as the name exists, so a writer must put the file in place
    // complete.
    static std::string waitFor(const fs::path& path)
    {
        for (int i = 0; i < 200 && !fs::exists(path); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

TEST_F(ServiceControl, DispatchTable)
{
    program("printf 1 >&3\n");
    // Arguments after a known command, an unknown command and a wrong letter case are refused. The
    // program would accept anything, so these refusals come from the dispatcher.
    EXPECT_EQ(answerOf(km_control_dispatch, "restart now"), "err Unexpected arguments");
    EXPECT_EQ(answerOf(km_control_dispatch, "bogus"), "Err");
    EXPECT_EQ(answerOf(km_control_dispatch, "Restart"), "Err");
    EXPECT_EQ(answerOf(km_control_dispatch, "reload"), "ok accepted");
}

TEST_F(ServiceControl, ProgramSeesOnlyTheStatusPipeBesideTheStandardDescriptors)
{
    // The listing is written under another name and then renamed, so waitFor can't read half of
    // it. The action file is written earlier and is therefore complete once fds.txt exists.
    program("printf 1 >&3\necho \"$1\" > action\nls -l /proc/self/fd > fds.tmp\nmv fds.tmp fds.txt\n");
    // A descriptor the host holds without close-on-exec, like a bound socket.
    const int null = open("/dev/null", O_RDONLY);
    // F_DUPFD takes the lowest free number from 10 up, clear of the expected 0 to 3, and the
    // duplicate has close-on-exec off. It stays open until the listing has been read.
    const int leaked = fcntl(null, F_DUPFD, 10);
    close(null);
    ASSERT_GE(leaked, 10);
    EXPECT_EQ(answerOf(km_control_execute_action, "restart"), "ok accepted");
    const std::string listing = waitFor("fds.txt");
    close(leaked);
    std::set<int> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
    {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos || line.compare(arrow + 4, 6, "/proc/") == 0)
        {
            continue; // the listing's own directory
        }
        // In a line ending "3 -> pipe:[5]" the last space before the arrow precedes the 3; stoi
        // reads from there and stops at the next space.
        fds.insert(std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1)));
    }
    EXPECT_EQ(fds, (std::set<int> {0, 1, 2, 3})) << listing;
    EXPECT_EQ(waitFor("action"), "restart\n");
}

TEST_F(ServiceControl, EveryOtherOutcomeIsARejection)
{
    struct Case
    {
        const char* name;
        const char* body; // null: no program at all
    };
    // The second program closes its pipe but keeps running, so the answer must not wait for its
    // exit. The third holds the pipe open and is ended by the status timeout.
    const Case cases[] = {
        {"exits silently", "exit 1\n"},
        {"writes another byte and keeps running", "printf 0 >&3\nexec 3>&-\nsleep 3\n"},
        {"never answers", "sleep 3\n"},
        {"missing program", nullptr},
    };
    for (const auto& c : cases)
    {
        // Removes the previous case's script, without which the missing program case would find
        // one.
        fs::remove(KM_SERVICE_CONTROL);
        if (c.body != nullptr)
        {
            program(c.body);
        }
        const auto started = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(answerOf(km_control_execute_action, "reload"), "err Service control rejected action") << c.name;
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("Privileged service control rejected or could not execute 'reload'"));
        // One second lies well under the scripts' three-second sleep, so passing shows that the
        // call did not wait for the child.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << c.name;
    }
}

// The control module's socket loop on a real socket in the temporary home.
class ControlSocket : public testkit::TempHomeTest
{
protected:
    std::thread m_thread;

    void SetUp() override
    {
        testkit::TempHomeTest::SetUp();
        fs::create_directories("queue/sockets");
        fs::create_directories("bin");
        std::ofstream(KM_SERVICE_CONTROL) << "#!/bin/sh\nprintf 1 >&3\n";
        fs::permissions(KM_SERVICE_CONTROL, fs::perms::owner_all);
        // The flag is global and may still be set from an earlier stop. It and the socket group
        // must be in place before the thread enters km_control_main.
        km_shutdown_flag = 0;
        km_set_socket_group(getgid());
        m_thread = std::thread([] { km_control_main(nullptr); });
        for (int i = 0; i < 200 && !fs::exists(KM_CONTROL_SOCK); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void TearDown() override
    {
        // The stop has to come before the join, which waits for the socket loop to return. Only
        // then is the flag cleared and the home removed.
        km_control_ops.stop(nullptr);
        m_thread.join();
        km_shutdown_flag = 0;
        testkit::TempHomeTest::TearDown();
    }
    // The whole answer up to the server's close; "<none>" when it sent nothing.
    static std::string ask(const std::string& command)
    {
        const int sock = TV_ConnectUnixDomain(KM_CONTROL_SOCK, SOCK_STREAM, 65536);
        if (sock < 0)
        {
            return "<no connection>";
        }
        // Limits each read to five seconds. A timeout fails with an errno other than EINTR, so it
        // ends the loop instead of hanging the test.
        TV_SetRecvTimeout(sock, 5, 0);
        if (!command.empty())
        {
            (void)!write(sock, command.data(), command.size());
        }
        else
        {
            // Closing only the sending side gives the server an end of input with no bytes, while
            // its answer could still be read.
            shutdown(sock, SHUT_WR);
        }
        std::string answer;
        char buffer[256];
        ssize_t got = 0;
        // The service-control child's end interrupts the wait with SIGCHLD.
        while ((got = read(sock, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        {
            // An interrupted read returns -1, which is raised to 0 here; cast directly to size_t
            // it would become a huge length.
            answer.append(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0)));
        }
        close(sock);
        return answer.empty() ? "<none>" : answer;
    }
};

TEST_F(ControlSocket, AnswersCarryTheirNul)
{
    EXPECT_EQ(fs::status(KM_CONTROL_SOCK).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    // The length 12 counts the 11 characters and the literal's NUL, so the comparison fails if the
    // server leaves the NUL out. The 25 and 4 below work the same way.
    EXPECT_EQ(ask("restart"), std::string("ok accepted", 12));
    EXPECT_EQ(ask("restart now"), std::string("err Unexpected arguments", 25));
    EXPECT_EQ(ask(std::string(300, '\x01')), std::string("Err", 4));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ask(""), "<none>");
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Empty message from local client."));
}

TEST_F(ControlSocket, AnotherUsersPeerIsRejected)
{
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr)
    {
        GTEST_SKIP() << "needs root and the user nobody";
    }
    // The other user may reach the socket; only the peer check turns it away.
    chmod(m_dir.c_str(), 0755);
    chmod((m_dir / "queue").c_str(), 0755);
    chmod((m_dir / "queue/sockets").c_str(), 0755);
    chmod(KM_CONTROL_SOCK, 0666);
    testing::internal::CaptureStderr();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The group changes first, while the child is still root. Status 2 marks a failed switch,
        // apart from 1 for an unexpected answer.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
        {
            _exit(2);
        }
        // The server may close before the command is written.
        signal(SIGPIPE, SIG_IGN);
        // _exit keeps the forked copy from running the test program's own cleanup. A failed
        // connection gives "<no connection>" and so counts as a failure too.
        _exit(ask("restart") == "<none>" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The server has logged by the time the next client is served.
    EXPECT_EQ(ask("bogus"), std::string("Err", 4));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Rejected unauthorized control socket peer."));
}
} // namespace
