// Tests of downloads against the loopback server: a replaced target, failures and stops
// leaving the earlier file, mode, owner and links kept, unopenable targets.
#include <chrono>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "loopbackServer.hpp"
#include "requestCall.hpp"
#include "tempDir.hpp"

namespace
{
// Runs downloads against a loopback server into a temporary directory that starts with one file,
// package, holding the text "earlier". Each test then looks at the outcome and at what is on disk:
// new content after a success, the old text after a failure or stop. Several also check that no
// temporary file stays behind.
class DownloadTest : public ::testing::Test
{
protected:
    void SetUp() override { writeFile(m_target, "earlier"); }

    // Only the target may be left in the directory: no temporary file.
    void expectOnlyTarget() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
        {
            names.push_back(entry.path().filename().string());
        }
        // Compares the whole listing, so a leftover file or a missing target both fail; with one
        // expected name the listing order does not matter.
        EXPECT_EQ(names, std::vector<std::string> {"package"});
    }

    std::unique_ptr<LoopbackServer> m_server = LoopbackServer::http();
    TempDir m_dir;
    // Built from m_dir, so it has to be declared after it.
    std::filesystem::path m_target = m_dir.path() / "package";
};
} // namespace

TEST_F(DownloadTest, SuccessReplacesTheTarget)
{
    for (const auto handler : {CurlHandlerTypeEnum::SINGLE, CurlHandlerTypeEnum::MULTI})
    {
        // The body is 300000 bytes against a limit of 10, which shows that the response size limit
        // does not apply to a download into a file.
        const auto outcome = runRequest(&IURLRequest::download,
                                        {.url = m_server->url("/bytes/300000"),
                                         .handlerType = handler,
                                         .maxResponseSize = 10,
                                         .outputFile = m_target.string()});
        EXPECT_FALSE(outcome.failed) << outcome.message;
        EXPECT_FALSE(outcome.succeeded); // download never calls onSuccess
        EXPECT_EQ(readFile(m_target), std::string(300000, 'a'));
        expectOnlyTarget();
        // Puts the old text back, so the second handler also has something to replace.
        writeFile(m_target, "earlier");
    }
}

TEST_F(DownloadTest, FailureLeavesTheEarlierFile)
{
    struct Case
    {
        const char* path;
        CurlHandlerTypeEnum handler;
        std::string message;
        int64_t code;
    };
    // The same 404 reads "Client error" from the single handler and "Request failed" from the
    // multi one. The cut-short transfers take their text from libcurl, as its wording can differ
    // between releases, and their code is -1 because the failure is not an HTTP status.
    const Case cases[] = {
        {"/status/404", CurlHandlerTypeEnum::SINGLE, "Client error", 404},
        {"/status/404", CurlHandlerTypeEnum::MULTI, "Request failed", 404},
        {"/truncated", CurlHandlerTypeEnum::SINGLE, curl_easy_strerror(CURLE_PARTIAL_FILE), -1},
        {"/truncated", CurlHandlerTypeEnum::MULTI, curl_easy_strerror(CURLE_PARTIAL_FILE), -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " " + c.message);
        const auto outcome = runRequest(
            &IURLRequest::download, {.url = m_server->url(c.path), .handlerType = c.handler, .outputFile = m_target.string()});
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.errorBody, ""); // the body went to the file
        EXPECT_EQ(readFile(m_target), "earlier");
        expectOnlyTarget();
    }
}

// The flag is cleared after 200 ms, while /slow is still sending, so the transfer ends with part
// of the body received.
TEST_F(DownloadTest, StoppedTransferLeavesTheEarlierFile)
{
    std::atomic<bool> shouldRun {true};
    std::thread stopper(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            shouldRun = false;
        });
    const auto outcome = runRequest(&IURLRequest::download,
                                    {.url = m_server->url("/slow"),
                                     .handlerType = CurlHandlerTypeEnum::MULTI,
                                     .shouldRun = &shouldRun,
                                     .outputFile = m_target.string()});
    // The thread refers to the local flag and must be joined before it goes out of scope;
    // destroying a joinable thread would end the program.
    stopper.join();
    EXPECT_EQ(outcome.message, "Transfer stopped before completion");
    EXPECT_EQ(readFile(m_target), "earlier");
    expectOnlyTarget();
}

// A restricted file stays restricted and keeps its owner; a link is written
// through to its target.
TEST_F(DownloadTest, ReplacementKeepsModeOwnerAndLinks)
{
    ASSERT_EQ(::chmod(m_target.c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    // Giving a file to another user needs root, so the owner is tested only then; the mode is
    // tested in both cases.
    if (root)
    {
        ASSERT_EQ(::chown(m_target.c_str(), 65534, 65534), 0);
    }
    auto outcome = runRequest(&IURLRequest::download, {.url = m_server->url("/bytes/3"), .outputFile = m_target.string()});
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(readFile(m_target), "aaa");
    struct stat st {};
    ASSERT_EQ(::stat(m_target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so an
    // added one would show.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root)
    {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }

    const auto link = m_dir.path() / "link";
    // A relative link resolves from its own directory, so it points at the target.
    std::filesystem::create_symlink("package", link);
    outcome = runRequest(&IURLRequest::download, {.url = m_server->url("/bytes/5"), .outputFile = link.string()});
    ASSERT_FALSE(outcome.failed) << outcome.message;
    // Had the rename replaced the link itself, this would be a regular file and package would
    // still hold "aaa".
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(m_target), "aaaaa");
    // The link is the test's own second entry and has to go before the listing is checked.
    std::filesystem::remove(link);
    expectOnlyTarget();
}

TEST_F(DownloadTest, UnopenableTargetIsAnInternalError)
{
    // The directory "no" does not exist, so no file can be opened there. This is a plain exception
    // rather than a transfer error, hence code -1 and the fixed body.
    const auto outcome = runRequest(&IURLRequest::download,
                                    {.url = m_server->url("/bytes/3"), .outputFile = (m_dir.path() / "no/such").string()});
    EXPECT_EQ(outcome.message, "Failed to open output file");
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.errorBody, "Internal error in HTTPRequest module.");
}

// Having no output file is not an error; the old target stays untouched and, as with other
// downloads, onSuccess is not called.
TEST_F(DownloadTest, WithoutOutputFileTheBodyIsDiscarded)
{
    const auto outcome = runRequest(&IURLRequest::download, {.url = m_server->url("/bytes/3")});
    EXPECT_FALSE(outcome.failed);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(readFile(m_target), "earlier");
}
