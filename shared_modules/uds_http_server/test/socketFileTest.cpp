// Tests of the socket file: its mode, staging left by a killed bind, the path length, the
// file shown only once listening, what is already there, a missing folder, removal at the stop.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "serverFixture.hpp"

using namespace kelto::uds_http;
using namespace udstest;

namespace
{
// Each test starts, or tries to start, a real server on a path under the fixture's temporary
// directory, then judges the outcome from the file system, the captured log or a raw client
// request. The helpers prepare what the server meets: a path of an exact length, or a socket the
// test binds itself in place of another process. Config values are set before start(), since that
// call does the binding, and the removal tests swap the file between start() and stop().
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Another process's socket at the path.
int bindForeign(const std::string& path)
{
    // The socket is bound but not put to listen, so a connect to it is refused. The caller owns
    // the descriptor; closing it leaves the file behind, which is how the tests make a leftover
    // socket.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The zeroed address supplies the terminating null, so the path may fill at most 107 of the
    // 108 bytes of sun_path.
    std::memcpy(address.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

// A path of the length under the directory, ending in a name of the given length.
std::string pathOfLength(const TempDir& dir, size_t length, size_t nameLength)
{
    std::string directory = dir.path();
    // Adds folders until exactly the name is left to fit. For length 107, a name of 20 and a
    // 20-character root, room is 65, cut to 50, which gives 71 characters; then room is 14, which
    // gives 86, and 86 + 1 + 20 = 107. The loop condition leaves at least 2 characters to spend,
    // so room cannot wrap below zero. A root already too long for the name skips the loop and the
    // name shrinks instead.
    while (directory.size() + 1 + nameLength < length)
    {
        const auto room = length - nameLength - directory.size() - 2;
        directory += "/" + std::string(std::min<size_t>(room, 50), 'd');
        std::filesystem::create_directory(directory);
    }
    return directory + "/" + std::string(length - directory.size() - 1, 's');
}
} // namespace

using SocketFile = ServerTest;

TEST_F(SocketFile, ModeIsAppliedAndNoStagingIsLeftBehind)
{
    route(Method::GET, "/", answering(200, "{}"));
    config.socketMode = 0600;
    start();
    EXPECT_TRUE(S_ISSOCK(modeOf(config.socketPath)));
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray one of
    // those fails the test too.
    EXPECT_EQ(modeOf(config.socketPath) & 07777, 0600U);
    // The iterator also lists names that begin with a dot, so a hidden staging directory would
    // make this 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_EQ(ask(get("/")).status, 200);
}

// A bind killed between its staging directory and its clean-up leaves that directory; the next bind of the
// path takes it away, and leaves alone what is not its own.
TEST_F(SocketFile, StagingAKilledBindLeftIsRemovedByTheNextBind)
{
    route(Method::GET, "/", answering(200, "{}"));
    const std::string name = std::filesystem::path(config.socketPath).filename().string();
    // The name carries the socket's own file name between the dots; the second directory differs
    // only in that part, so a sweep matching any dotted name would be caught.
    const auto left = dir.path() / ("." + name + ".Ab12Cd");
    const auto other = dir.path() / ".other.sock.Ab12Cd";
    for (const auto& staging : {left, other})
    {
        // Each directory holds a bound socket, so removing the first one means emptying it as
        // well.
        std::filesystem::create_directory(staging);
        ::close(bindForeign((staging / "s").string()));
    }
    start();
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(other / "s"));
    EXPECT_EQ(ask(get("/")).status, 200);
}

TEST_F(SocketFile, PathLengthLimit)
{
    route(Method::GET, "/", answering(200, "{}"));
    // Both paths are 107 characters long but split differently between folders and file name, so
    // the limit is tried with a longer and with a one-character name.
    for (size_t nameLength : {size_t {20}, size_t {1}})
    {
        auto server107 = std::make_unique<AsioUdsHttpServer>(waits);
        server107->addRoute(Method::GET, "/", answering(200, "{}"), {});
        auto config107 = config;
        config107.socketPath = pathOfLength(dir, 107, nameLength);
        ASSERT_EQ(config107.socketPath.size(), 107U);
        server107->start(config107);
        // Nothing in this test sets socketMode; 0660 is what the fixture's config yields.
        EXPECT_EQ(modeOf(config107.socketPath) & 07777, 0660U);
        EXPECT_EQ(roundTrip(config107.socketPath, get("/")).status, 200) << nameLength;
        server107->stop();
        EXPECT_FALSE(std::filesystem::exists(config107.socketPath));
    }

    // The slash takes one character, so 107 minus the root's size in 'x' makes 108 in total, one
    // over the limit.
    config.socketPath = dir.path().string() + "/" + std::string(107 - dir.path().string().size(), 'x');
    ASSERT_EQ(config.socketPath.size(), 108U);
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no staging left";
    try
    {
        start();
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "the socket path '" + config.socketPath
                      + "' is 108 characters, which does not fit the 107-character limit for Unix domain sockets");
    }
}

// A peer that keeps connecting while the server starts is never refused, at a short path and
// at one too long to stage under its own name: the file shows only once the socket listens.
TEST_F(SocketFile, TheFileAppearsOnlyOnceTheSocketListens)
{
    // The first length leaves 8 characters after the slash, so pathOfLength adds no folder there;
    // the second one nests folders to reach 107.
    for (const size_t length : {dir.path().string().size() + 9, size_t {107}})
    {
        const std::string path = pathOfLength(dir, length, 20);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        int refused = 0;
        // The gap between bind and listen is short, so one start could miss it by luck; many
        // rounds give the peer many chances to hit it.
        for (int round = 0; round < 200; ++round)
        {
            std::atomic<bool> served {false};
            std::thread peer(
                [&]
                {
                    while (!served)
                    {
                        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                        const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
                        // Only ECONNREFUSED counts: it means the file is there with nobody
                        // listening. A missing file gives another error and is expected before the
                        // start. errno is read only after a failed connect, and before close can
                        // change it.
                        refused += !taken && errno == ECONNREFUSED;
                        ::close(fd);
                        served = served || taken;
                    }
                });
            AsioUdsHttpServer bound(waits);
            bound.addRoute(Method::GET, "/", answering(200, "{}"), {});
            auto boundConfig = config;
            boundConfig.socketPath = path;
            bound.start(boundConfig);
            // The peer loops until one connect succeeds, so it has to be joined while the server
            // still listens. The join also makes the plain int refused readable from this thread.
            peer.join();
            bound.stop();
        }
        EXPECT_EQ(refused, 0) << path.size() << "-character path";
    }
}

TEST_F(SocketFile, WhatIsAlreadyAtThePath)
{
    route(Method::GET, "/", answering(200, "{}"));
    std::ofstream(config.socketPath) << "data";
    try
    {
        start();
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "'" + config.socketPath + "' already exists and is not a socket; refusing to remove it");
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(config.socketPath));

    std::filesystem::remove(config.socketPath);
    const int leftover = bindForeign(config.socketPath);
    ::close(leftover);
    // The same server object starts here after its first start threw, so a failed start must leave
    // it able to start again.
    start();
    EXPECT_EQ(LogCapture::count(INFO,
                                "Removing the existing socket at '" + config.socketPath
                                    + "' (a leftover from an unclean shutdown) before binding."),
              1U);
    EXPECT_EQ(ask(get("/")).status, 200);
}

TEST_F(SocketFile, MissingDirectoryFailsInBind)
{
    config.socketPath = dir.file("missing/api.sock");
    try
    {
        start();
        FAIL();
    }
    catch (const std::system_error& e)
    {
        // A missing folder surfaces as a system error with its code, unlike the length and file
        // type refusals, which are matched by message alone.
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(std::string(e.what()).rfind("bind", 0), 0U) << e.what();
    }
}

TEST_F(SocketFile, RemovedAtStopOnlyWhileStillOurs)
{
    route(Method::GET, "/", answering(200, "{}"));
    start();
    // Unlinking the name does not close the listening socket; the server keeps running while its
    // path now belongs to a different file. That file is bound by this same process, so the
    // process alone cannot tell the two apart.
    std::filesystem::remove(config.socketPath);
    const int foreign = bindForeign(config.socketPath);
    server->stop();
    EXPECT_TRUE(std::filesystem::exists(config.socketPath));
    EXPECT_EQ(LogCapture::count(WARNING,
                                "Not unlinking '" + config.socketPath + "': another process has re-bound it since this "
                                                                          "server started."),
              1U)
        << LogCapture::all();
    ::close(foreign);

    auto second = std::make_unique<AsioUdsHttpServer>(waits);
    auto secondConfig = config;
    secondConfig.socketPath = dir.file("second.sock");
    second->start(secondConfig);
    // Here the path is empty at the stop, a case with a warning of its own, distinct from the
    // re-bound one.
    std::filesystem::remove(secondConfig.socketPath);
    second->stop();
    EXPECT_EQ(LogCapture::count(WARNING, "something removed it since this server started."), 1U);
}
