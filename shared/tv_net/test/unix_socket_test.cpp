// Tests of the Unix-socket calls: stale files replaced with the mode, overlong paths,
// temporary names used up, missing sockets, datagrams, time-outs.
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "socket_dir.h"

class UnixSocketTest : public SocketDirTest
{
};

TEST_F(UnixSocketTest, BindReplacesStaleFileWithModeAndLeavesNoTempDir)
{
    const std::string sock = path("kdb.sock");
    // An ordinary file stands in the socket's place, on which a plain bind() would fail.
    std::ofstream(sock) << "stale";
    // The mode is set outright, whatever the umask.
    const mode_t old_mask = umask(077);
    int fd = TV_BindUnixDomainWithPerms(sock.c_str(), SOCK_STREAM, 65536, getuid(), getgid(), 0640);
    // Put back before the first check, since the umask holds for the whole process and a failed
    // ASSERT would leave it changed. Under 077 a mode of 0640 would have shrunk to 0600.
    umask(old_mask);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640U);
    EXPECT_EQ(st.st_uid, getuid());
    // The socket must not leak into programs the process starts.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // Nothing but the socket may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
    {
        EXPECT_EQ(entry.path().filename(), "kdb.sock");
    }
    close(fd);
}

TEST_F(UnixSocketTest, OverlongPathsFail)
{
    std::string name = m_dir.string() + "/";
    // On Linux a socket address has 108 bytes for the path, terminator included, so 108 characters
    // are one too many and 107 just fit. The folder and its slash take 24, which leaves 84 letters
    // to add.
    name += std::string(108 - name.size(), 'a');
    ASSERT_EQ(name.size(), 108U);
    errno = 0;
    EXPECT_EQ(TV_BindUnixDomain(name.c_str(), SOCK_STREAM, 1024), TV_SOCKERR);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Connecting never cuts the path down to another socket's name.
    const std::string cut = name.substr(0, 107);
    // A real socket listens under the shortened name, so a connect that cut the path would succeed
    // here instead of failing.
    int fd = TV_BindUnixDomain(cut.c_str(), SOCK_STREAM, 1024);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(TV_ConnectUnixDomain(name.c_str(), SOCK_STREAM, 1024), TV_SOCKERR);
    EXPECT_EQ(errno, ENAMETOOLONG);
    close(fd);
}

TEST_F(UnixSocketTest, AllTempDirNamesTakenFails)
{
    for (int i = 0; i < 100; ++i)
    {
        // These are the names, made of the process id and a number from 0 to 99, that the bind
        // tries for its temporary folder. With all of them taken it has to give up.
        ASSERT_EQ(mkdir(path(".w" + std::to_string(getpid()) + "_" + std::to_string(i)).c_str(), 0700), 0);
    }
    EXPECT_EQ(TV_BindUnixDomain(path("kdb.sock").c_str(), SOCK_STREAM, 1024), TV_SOCKERR);
    // The failed bind must leave nothing under the final name.
    EXPECT_FALSE(std::filesystem::exists(path("kdb.sock")));
}

TEST_F(UnixSocketTest, ConnectToMissingSocketKeepsErrno)
{
    errno = 0;
    EXPECT_EQ(TV_ConnectUnixDomain(path("none.sock").c_str(), SOCK_STREAM, 1024), TV_SOCKERR);
    // The caller needs the reason of the failed connect, so any cleanup before the return must not
    // overwrite it.
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(UnixSocketTest, DatagramSendUnixAddsTerminator)
{
    const std::string sock = path("queue.sock");
    m_listener = TV_BindUnixDomain(sock.c_str(), SOCK_DGRAM, 65536);
    ASSERT_GE(m_listener, 0);
    m_client = TV_ConnectUnixDomain(sock.c_str(), SOCK_DGRAM, 65536);
    ASSERT_GE(m_client, 0);
    // Size 0 sends the whole text with its terminator, 5 bytes for "ping". A given size sends just
    // that many: 4 of "pingpong", without a terminator.
    ASSERT_EQ(TV_SendUnix(m_client, "ping", 0), 0);
    // One byte more than the 64 passed, which leaves room for a terminator behind a full read.
    char buffer[65];
    EXPECT_EQ(TV_RecvUnix(m_listener, 64, buffer), 5);
    EXPECT_STREQ(buffer, "ping");
    ASSERT_EQ(TV_SendUnix(m_client, "pingpong", 4), 0);
    EXPECT_EQ(TV_RecvUnix(m_listener, 64, buffer), 4);
    EXPECT_STREQ(buffer, "ping");
}

TEST_F(UnixSocketTest, ConnectWithTimeoutSetsBothTimeouts)
{
    const std::string sock = path("auth.sock");
    m_listener = TV_BindUnixDomain(sock.c_str(), SOCK_STREAM, 65536);
    ASSERT_GE(m_listener, 0);
    // The argument sets only the receive time-out; the send time-out is 5 seconds whatever is
    // passed.
    m_client = TV_ConnectUnixDomainTimeout(sock.c_str(), 7);
    ASSERT_GE(m_client, 0);
    struct timeval tv {};
    socklen_t len = sizeof(tv);
    ASSERT_EQ(getsockopt(m_client, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 7);
    ASSERT_EQ(getsockopt(m_client, SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 5);
    // Zero means that no data came in time, apart from the -1 of an error.
    EXPECT_EQ(TV_WaitForData(m_client, 0), 0);
    EXPECT_EQ(TV_ConnectUnixDomainTimeout(path("none").c_str(), 1), TV_SOCKERR);
}
