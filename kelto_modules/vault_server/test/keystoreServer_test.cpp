// Tests of the key store requests by case, and of the vault server on its socket.
#include <cstdio>
#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frameClient.hpp"
#include "keystoreServer/keystoreRequest.hpp"
#include "tempDir.hpp"
#include "vault_server/vaultServer.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// Guards g_lines, since log calls may come from the server's thread as well as the test's.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

// Stores "level tag function text" and leaves out the source file and line, so expectations
// survive edits to the logging code. Text beyond 1023 characters is cut.
void captureLog(int level, const char* tag, const char*, int, const char* function, const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    std::lock_guard lock(g_linesMutex);
    g_lines.push_back(std::to_string(level) + " " + tag + " " + function + " " + text);
}

// Empties the list as it reads it, so each call sees only the lines logged since the last one.
std::vector<std::string> takeLines()
{
    std::lock_guard lock(g_linesMutex);
    return std::exchange(g_lines, {});
}
} // namespace

// The rows share one store and run in order, so a GET's expected value depends on the rows before
// it: "k" reads empty, then "a|b" after the PUT, then empty again after the DELETE.
TEST(KeystoreRequestTest, AnswersByCase)
{
    TempDir dir;
    const auto store = (dir.path() / "keystore").string();
    const auto key = (dir.path() / "keystore.key").string();
    const std::vector<std::pair<std::string, std::string>> cases {
        {"GET|f|k", R"({"columnFamily":"f","key":"k","operation":"get","status":"ok","value":""})"},
        {"PUT|f|k|a|b", R"({"columnFamily":"f","key":"k","operation":"put","status":"ok"})"},
        {"GET|f|k", R"({"columnFamily":"f","key":"k","operation":"get","status":"ok","value":"a|b"})"},
        {"DELETE|f|k", R"({"columnFamily":"f","key":"k","operation":"delete","status":"ok"})"},
        {"GET|f|k", R"({"columnFamily":"f","key":"k","operation":"get","status":"ok","value":""})"},
        {"PUT|f|e", R"({"columnFamily":"f","key":"e","operation":"put","status":"ok"})"},
        {"GET|f|e|ignored", R"({"columnFamily":"f","key":"e","operation":"get","status":"ok","value":""})"},
        {"PUT|f|q|say \"hi\"\n", R"({"columnFamily":"f","key":"q","operation":"put","status":"ok"})"},
        {"GET|f|q", R"({"columnFamily":"f","key":"q","operation":"get","status":"ok","value":"say \"hi\"\n"})"},
        {"get|f|k", R"({"message":"Unknown operation","status":"error"})"},
        {"GET|f", R"({"message":"Invalid query format","status":"error"})"},
        {"GET|", R"({"message":"Invalid query format","status":"error"})"},
        {"", R"({"message":"Invalid query format","status":"error"})"},
        {"GET||k", R"({"message":"Column name is empty","status":"error"})"},
        {"PUT|g||v", R"({"message":"Key is empty","status":"error"})"},
        {"GET|g|k", R"({"columnFamily":"g","key":"k","operation":"get","status":"ok","value":""})"},
    };
    for (const auto& [request, answer] : cases)
    {
        EXPECT_EQ(vault::answerKeystoreRequest(request, store, key), answer) << request;
    }
    // A lone 0xC3 starts a two-byte UTF-8 sequence that never ends. The key is echoed in the
    // answer, so serialising it throws instead of giving an error object.
    EXPECT_THROW(vault::answerKeystoreRequest("GET|f|\xC3", store, key), std::exception);
}

// Runs each test inside its own temporary directory, because the default socket and store paths
// are relative to the working directory.
class VaultServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
        // Discards lines left by an earlier test in the same process.
        takeLines();
    }
    void TearDown() override
    {
        // Stops the server while its directory is still current and present; m_dir is removed only
        // after TearDown. Stopping twice is harmless, so tests may stop it themselves.
        vault_server_stop();
        std::filesystem::current_path(m_previous);
    }

    TempDir m_dir;
    std::filesystem::path m_previous;
    // Where a start with a null path is expected to listen, below the working directory.
    const std::string m_socket = "queue/sockets/keystore.sock";
};

TEST_F(VaultServerTest, ServesTheStoreOnTheSocket)
{
    ASSERT_EQ(vault_server_start(captureLog, nullptr), 0);
    FrameClient client(m_socket);
    // The value holds a bar, so this also checks over the socket that only the first three bars
    // split.
    EXPECT_EQ(client.request("PUT|indexer|password|s3cr|t"),
              R"({"columnFamily":"indexer","key":"password","operation":"put","status":"ok"})");
    EXPECT_EQ(client.request("GET|indexer|password"),
              R"({"columnFamily":"indexer","key":"password","operation":"get","status":"ok","value":"s3cr|t"})");
    EXPECT_TRUE(std::filesystem::is_directory("queue/keystore"));

    // Connected before the bad request, to show that losing one client leaves the others served.
    FrameClient other(m_socket);
    // 0xFF occurs nowhere in valid UTF-8, so the answer cannot be serialised, and the client sees
    // its connection closed instead of a reply.
    client.sendFrame("GET|indexer|\xFF");
    EXPECT_EQ(client.readFrame(), std::nullopt);
    EXPECT_EQ(other.request("get|f|k"), R"({"message":"Unknown operation","status":"error"})");

    vault_server_stop();
    EXPECT_FALSE(std::filesystem::exists(m_socket));
    // Stored values must not reach the log, neither from the PUT nor from the GET.
    for (const auto& line : takeLines())
    {
        EXPECT_THAT(line, ::testing::Not(HasSubstr("s3cr")));
    }
}

// Five lines come from six calls, as a stop with no server logs nothing. The leading digits are
// the levels, 1 for info and 2 for warning.
TEST_F(VaultServerTest, StartAndStopAreIdempotentAndLogged)
{
    EXPECT_EQ(vault_server_start(captureLog, "first.sock"), 0);
    // The null log function does not replace captureLog, so the warning and the second server's
    // lines are still captured.
    EXPECT_EQ(vault_server_start(nullptr, "ignored.sock"), 0);
    vault_server_stop();
    vault_server_stop();
    EXPECT_EQ(vault_server_start(nullptr, "second.sock"), 0);
    EXPECT_EQ(FrameClient("second.sock").request("GET|f"), R"({"message":"Invalid query format","status":"error"})");
    vault_server_stop();
    const std::string tag = "kelto-manager-stationd:keystore-server";
    EXPECT_THAT(takeLines(),
                ElementsAre("1 " + tag + " vault_server_start keystore server listening on 'first.sock'.",
                            "2 " + tag + " vault_server_start keystore server already started, ignoring start request.",
                            "1 " + tag + " vault_server_stop keystore server stopped.",
                            "1 " + tag + " vault_server_start keystore server listening on 'second.sock'.",
                            "1 " + tag + " vault_server_stop keystore server stopped."));
}

TEST_F(VaultServerTest, BindFailureIsLoggedAndReported)
{
    // A directory with content can be removed by neither unlink nor rmdir, so the path stays
    // occupied and the bind fails.
    std::filesystem::create_directories("busy/inside");
    EXPECT_EQ(vault_server_start(captureLog, "busy"), -1);
    const auto lines = takeLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr("3 kelto-manager-stationd:keystore-server vault_server_start "
                                    "The keystore server could not bind 'busy': "));
    // A failed start leaves no server behind, so the next one really binds instead of reporting
    // one already started.
    EXPECT_EQ(vault_server_start(captureLog, "free.sock"), 0);
}

// Calls the start and stop found in the loaded library, not those linked into the test. RTLD_NOW
// makes an unresolved symbol fail at dlopen rather than at a first call.
TEST_F(VaultServerTest, ModuleLibraryExportsItsEntryPoints)
{
    void* library = ::dlopen(VAULT_SERVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto start = reinterpret_cast<decltype(&vault_server_start)>(::dlsym(library, "vault_server_start"));
    const auto stop = reinterpret_cast<decltype(&vault_server_stop)>(::dlsym(library, "vault_server_stop"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(::dlsym(library, "processKeystoreRequest"), nullptr);
    EXPECT_EQ(start(captureLog, "module.sock"), 0);
    EXPECT_EQ(FrameClient("module.sock").request("DELETE|f|k"),
              R"({"columnFamily":"f","key":"k","operation":"delete","status":"ok"})");
    // Has to come before dlclose, because the server runs code from the library.
    stop();
    EXPECT_FALSE(std::filesystem::exists("module.sock"));
    ::dlclose(library);
}

// The largest value whose read answer still fits one frame is stored and read back over the
// socket's answer format; one byte more, or escaping that grows it past the frame, is refused.
TEST(KeystoreRequestTest, PutIsHeldToWhatAReadCanAnswer)
{
    TempDir dir;
    const auto store = (dir.path() / "keystore").string();
    const auto key = (dir.path() / "keystore.key").string();
    // 16777216 bytes, the limit named in the refusal message below.
    constexpr size_t FRAME = 16 * 1024 * 1024;
    // The key is not stored yet, so this answer has an empty value and its length, 73 bytes, is
    // all that surrounds a value. That leaves 16777143 bytes for the largest one; 'v' needs no
    // escaping, so each adds exactly one byte.
    const size_t overhead = vault::answerKeystoreRequest("GET|f|k", store, key).size();
    const std::string largest(FRAME - overhead, 'v');

    EXPECT_EQ(vault::answerKeystoreRequest("PUT|f|k|" + largest, store, key),
              R"({"columnFamily":"f","key":"k","operation":"put","status":"ok"})");
    EXPECT_EQ(vault::answerKeystoreRequest("GET|f|k", store, key).size(), FRAME);

    for (const auto& value : {largest + "v", std::string(3 * 1024 * 1024, '\x01')})
    {
        // Key "x" is as long as "k", so the overhead measured above holds here too.
        const auto answer = vault::answerKeystoreRequest("PUT|f|x|" + value, store, key);
        EXPECT_THAT(answer, HasSubstr(R"("message":"Value too large: reading it back would take an answer of )"));
        EXPECT_THAT(answer, HasSubstr(R"(bytes, more than the 16777216 a frame carries","status":"error"})"));
    }
    // A refused PUT must store nothing, so the key still reads as empty.
    EXPECT_EQ(vault::answerKeystoreRequest("GET|f|x", store, key),
              R"({"columnFamily":"f","key":"x","operation":"get","status":"ok","value":""})");
}
