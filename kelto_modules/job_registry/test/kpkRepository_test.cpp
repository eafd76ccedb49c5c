// Tests of the package repository client against a loopback HTTP server, and of the
// agent daemon's delivery check.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <job_registry/jobRegistry.h>
#include <tempDir.hpp>

#include "storeFixture.hpp"
#include "upgrade/fileDigest.hpp"
#include "upgrade/kpkRepository.hpp"
#include "upgrade/portaldDelivery.hpp"

namespace job_registry::upgrade
{
namespace
{
// A plain-http repository on loopback; the client still needs a CA bundle file to exist.
class RepositoryServer
{
public:
    RepositoryServer()
    {
        // One request per connection, so a stop does not wait for the client's idle keep-alive.
        m_server.set_keep_alive_max_count(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 400 && !m_server.is_running(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~RepositoryServer()
    {
        m_server.stop();
        m_thread.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    httplib::Server& server() { return m_server; }

private:
    httplib::Server m_server;
    int m_port {0};
    std::thread m_thread;
};

class KpkRepositoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::ofstream(bundle()) << "not read for http";
        m_repo.server().Get("/versions",
                            [](const httplib::Request& request, httplib::Response& response)
                            { response.set_content("v5.0.0 " + request.get_header_value("User-Agent"), "text/plain"); });
        m_repo.server().Get("/pkg",
                            [this](const httplib::Request&, httplib::Response& response)
                            { response.set_content(std::string(m_packageBytes, 'k'), "application/octet-stream"); });
        m_repo.server().Get("/missing",
                            [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    }

    HttpKpkRepository repository(std::uint64_t maxBytes = 1000)
    {
        HttpKpkRepository::Options options;
        options.caBundle = bundle();
        options.maxKpkBytes = maxBytes;
        options.userAgent = HttpKpkRepository::userAgentFor("v5.0.0");
        return HttpKpkRepository(options);
    }

    std::string bundle() const { return (m_dir.path() / "ca.pem").string(); }
    std::string file(const char* name) const { return (m_dir.path() / name).string(); }

    TempDir m_dir;
    RepositoryServer m_repo;
    std::size_t m_packageBytes {1000};
};

TEST_F(KpkRepositoryTest, VersionsAndPackages)
{
    auto client = repository();
    std::string body = "kept";
    const auto versions = client.fetchVersions(m_repo.url("/versions"), body);
    EXPECT_TRUE(versions.ok);
    EXPECT_EQ(versions.httpStatus, 200);
    EXPECT_EQ(body, "v5.0.0 kelto-manager/5.0.0");

    body = "kept";
    const auto missing = client.fetchVersions(m_repo.url("/missing"), body);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.httpStatus, 404);
    EXPECT_EQ(body, "kept");

    const StopToken stop;
    const auto exact = client.download(m_repo.url("/pkg"), file("exact.kpk"), stop);
    EXPECT_TRUE(exact.ok);
    EXPECT_EQ(std::filesystem::file_size(file("exact.kpk")), 1000U);

    test::LogCapture log;
    m_packageBytes = 1001;
    const auto large = client.download(m_repo.url("/pkg"), file("large.kpk"), stop);
    EXPECT_FALSE(large.ok);
    EXPECT_TRUE(large.tooLarge);
    EXPECT_FALSE(std::filesystem::exists(file("large.kpk")));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(),
              "2:Discarding the KPK downloaded from '" + m_repo.url("/pkg")
                  + "': its size (1001 bytes) exceeds the limit (1000 bytes).");
}

TEST_F(KpkRepositoryTest, StopsAndMissingBundle)
{
    auto client = repository();
    StopToken stopped;
    stopped.requestStop();
    EXPECT_TRUE(client.download(m_repo.url("/pkg"), file("never.kpk"), stopped).stopped);
    EXPECT_FALSE(std::filesystem::exists(file("never.kpk")));

    client.requestStop();
    std::string body;
    const StopToken stop;
    EXPECT_TRUE(client.download(m_repo.url("/pkg"), file("after.kpk"), stop).stopped);
    const auto versions = client.fetchVersions(m_repo.url("/versions"), body);
    EXPECT_FALSE(versions.ok);
    EXPECT_TRUE(versions.stopped);
    EXPECT_TRUE(body.empty());

    // A new client (a restarted module) enables transfers again.
    auto again = repository();
    EXPECT_TRUE(again.fetchVersions(m_repo.url("/versions"), body).ok);

    const char* const none[] = {nullptr};
    EXPECT_EQ(tv_find_ca_bundle(none), nullptr);
    const std::string dir = m_dir.path().string();
    const char* const listed[] = {"/nonexistent/ca.pem", dir.c_str(), nullptr};
    EXPECT_EQ(tv_find_ca_bundle(listed), listed[1]);
}

TEST(KpkRepositoryText, UserAgentsDigestsAndStamps)
{
    EXPECT_EQ(HttpKpkRepository::userAgentFor(""), "kelto-manager");
    EXPECT_EQ(HttpKpkRepository::userAgentFor("v"), "kelto-manager");
    EXPECT_EQ(HttpKpkRepository::userAgentFor("4.9.0"), "kelto-manager/4.9.0");
    EXPECT_EQ(HttpKpkRepository::userAgentFor("v4.9.0"), "kelto-manager/4.9.0");
    EXPECT_TRUE(sha1Equals("ABCDEF", "abcdef"));
    EXPECT_FALSE(sha1Equals("abc", "abcd"));

    TempDir dir;
    const auto path = (dir.path() / "p.kpk").string();
    std::ofstream(path) << "abc";
    const auto digests = digestsOfFile(path);
    ASSERT_TRUE(digests);
    EXPECT_EQ(digests->sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digests->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(digestMatches("A9993E364706816ABA3E25717850C26C9CD0D89D", *digests));
    EXPECT_TRUE(digestMatches("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", *digests));
    EXPECT_FALSE(digestMatches("a9993e364706816aba3e25717850c26c9cd0d89", *digests));
    EXPECT_FALSE(digestMatches("", *digests));
    EXPECT_FALSE(sha1OfFile((dir.path() / "absent").string()));

    const auto stamp = stampOf(path);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 3);
    EXPECT_FALSE(stampOf(dir.path().string()));
    EXPECT_FALSE(stampOf((dir.path() / "absent").string()));
    // A same-size replacement within the second still changes the stamp.
    std::filesystem::rename(path, (dir.path() / "old").string());
    std::ofstream(path) << "xyz";
    EXPECT_NE(stampOf(path), stamp);
}

TEST(PortaldDelivery, AgentsTheDaemonCanReach)
{
    struct Case
    {
        const char* agent;
        const char* target;
        bool force;
        PortaldSettings settings;
        UpgradeError error;
        bool risk;
    };
    const Case cases[] {
        {"v4.8.0", "v4.9.0", false, {true, false, 0}, UpgradeError::LegacyDeliveryDisabled, false},
        {"v4.8.0", "v4.9.0", false, {false, false, 0}, UpgradeError::Success, false},
        {"v4.8.0", "v5.0.0", false, {true, true, 1}, UpgradeError::VerificationModeNotNone, false},
        {"v4.8.0", "v5.0.0", true, {true, true, 1}, UpgradeError::Success, true},
        {"v5.0.0", "v5.0.1", false, {true, false, -1}, UpgradeError::Success, false},
        {"v5.0.0", "v5.0.1", false, {true, false, 2}, UpgradeError::VerificationModeNotNone, false},
        {"", "v5.0.1", false, {false, false, 2}, UpgradeError::Success, false},
    };
    for (const auto& c : cases)
    {
        const auto check = checkPortaldDelivery(c.agent, c.target, c.force, c.settings);
        EXPECT_EQ(check.error, c.error) << c.agent << " -> " << c.target;
        EXPECT_EQ(check.acceptedRisk, c.risk) << c.agent << " -> " << c.target;
    }
}

} // namespace
} // namespace job_registry::upgrade
