// The installed engine with its logs/ and data/ each on a small tmpfs that fills
// and empties while events and content changes arrive. The tmpfs lives in a
// private mount and network namespace held by a sleeping process, so that the
// engine can be stopped and started again over the same filesystem; the test
// reaches that filesystem through the holder's /proc root.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engineBatches.hpp"
#include "engineProcess.hpp"
#include "installedHome.hpp"
#include "socketClient.hpp"
#include "temp_dir.hpp"

namespace
{
namespace fs = std::filesystem;
using nlohmann::json;
using verdictd::test::request;
using verdictd::test::shellQuoted;
using verdictd::test::slurp;

using enginetest::batch;
using enginetest::lines;
using enginetest::within;

class EngineFullDiskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
        {
            GTEST_SKIP() << "a tmpfs in a private mount namespace needs root";
        }
        ASSERT_TRUE(m_installed.install()) << slurp(m_installed.installLog());
        fs::create_directories(disk());
        verdictd::test::Launch holder;
        holder.program = "/usr/bin/unshare";
        const std::string script = "set -e; ip link set lo up; mkdir \"$1/logs\" \"$1/data\"; "
                                   "mount -t tmpfs -o size=8m tmpfs \"$1/logs\"; "
                                   "mount -t tmpfs -o size=16m tmpfs \"$1/data\"; cp -a \"$2/data/.\" \"$1/data/\"; "
                                   "mount --bind \"$1/logs\" \"$2/logs\"; mount --bind \"$1/data\" \"$2/data\"; "
                                   "echo mounted; exec sleep 600";
        holder.arguments = {"--mount", "--net", "/bin/sh", "-c", script, "sh", disk().string(), home().string()};
        m_holder.emplace(holder, m_holderLogs.path());
        ASSERT_TRUE(m_holder->waitFor("mounted")) << m_holder->output();
    }

    fs::path home() const { return m_installed.home(); }
    fs::path disk() const { return m_installed.scratch() / "disk"; }
    // The tmpfs as the holder sees it.
    fs::path view() const { return "/proc/" + std::to_string(m_holder->pid()) + "/root" + disk().string(); }
    fs::path eventsFile() const { return view() / "logs/local-events/local-events.json"; }

    verdictd::test::Launch engine() const
    {
        const auto holder = "/proc/" + std::to_string(m_holder->pid()) + "/ns/";
        verdictd::test::Launch launch;
        launch.program = "/usr/bin/nsenter";
        launch.arguments = {"--mount=" + holder + "mnt", "--net=" + holder + "net", "--wd=" + home().string(),
                            KELTO_VERDICTD, "-f"};
        launch.environment = systemtest::InstalledHome::offlineEnvironment();
        launch.environment["KELTO_ENGINE_STANDALONE"] = "true";
        launch.environment["KELTO_STANDALONE_LOG_LEVEL"] = "info";
        launch.environment["KELTO_INDEXER_HOSTS"] = "http://127.0.0.1:9";
        return launch;
    }

    // Fills the tmpfs of logs/ or data/ to the last page, then gives `pages` back.
    void fill(const char* folder, std::size_t pages = 0)
    {
        const auto filler = view() / folder / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'f');
        while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size()))
        {
        }
        const auto size = ::lseek(fd, 0, SEEK_END) / 4096 * 4096;
        ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(pages * 4096)), 0);
        ::close(fd);
    }

    void empty(const char* folder) { fs::remove(view() / folder / "filler"); }

    json post(const char* path, const json& body) const
    {
        return json::parse(request(m_installed.apiSocket(), "POST", path, body.dump()).body, nullptr, false);
    }

    int ingest(const std::string& body) const
    {
        return request(m_installed.ingestSocket(), "POST", "/events/enriched", body).status;
    }

    systemtest::InstalledHome m_installed;
    manager_config::test::TempDir m_holderLogs;
    std::optional<verdictd::test::EngineProcess> m_holder;
};

const json FULL_DISK_DECODER = {{"name", "decoder/fulldisk/0"},
                                {"id", "8b1f4d70-2f0a-4c35-9a61-6a3e0f1c2dff"},
                                {"enabled", true},
                                {"parents", {"decoder/syslog/0"}}};

TEST_F(EngineFullDiskTest, EventsWaitForSpaceAndRefusedContentChangesLeaveNothing)
{
    manager_config::test::TempDir firstLogs;
    std::size_t written = 0;
    {
        verdictd::test::EngineProcess first(engine(), firstLogs.path());
        ASSERT_TRUE(first.waitFor("Scheduler started")) << first.output();
        ASSERT_EQ(m_installed.runScript("load-default-content.sh"), 0)
            << slurp(m_installed.scratch() / "load-default-content.sh.log") << first.output();
        ASSERT_EQ(ingest(batch(0, 300)), 200);
        ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return lines(eventsFile()) == 300; })) << first.output();

        fill("data");
        const auto created = post("/_internal/content/namespace/create", {{"space", "fullns"}});
        EXPECT_EQ(created.value("status", ""), "ERROR") << created.dump();
        EXPECT_FALSE(fs::exists(view() / "data/ruleset/fullns"));
        // One page: room for the decoder's file, none for the namespace's index after it.
        empty("data");
        fill("data", 1);
        const auto upserted =
            post("/_internal/content/upsert", {{"space", "local"}, {"type", "decoder"}, {"jsonContent", FULL_DISK_DECODER}});
        EXPECT_EQ(upserted.value("status", ""), "ERROR") << upserted.dump();
        EXPECT_FALSE(fs::exists(view() / "data/ruleset/local/decoders/decoder_fulldisk_0.json"));
        empty("data");

        // Answered, and kept while the disk is full: nothing half-written meanwhile. What still
        // fitted into the file's last page is written.
        fill("logs");
        ASSERT_EQ(ingest(batch(300, 300)), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LT(lines(eventsFile()), 600u);
        EXPECT_EQ(slurp(eventsFile()).back(), '\n');
        const auto metrics = request(m_installed.apiSocket(), "POST", "/metrics/dump", "{}").body;
        EXPECT_NE(metrics.find("streamlog.messages.lost"), std::string::npos) << metrics;

        // Space returns: written without a restart.
        empty("logs");
        ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return lines(eventsFile()) == 600; })) << first.output();
        const auto file = slurp(eventsFile());
        for (int i = 0; i < 600; ++i)
        {
            ASSERT_NE(file.find("for user" + std::to_string(i) + " from"), std::string::npos) << i;
        }

        // A stop while the disk stays full does not wait for space; what it cannot write is counted.
        fill("logs");
        ASSERT_EQ(ingest(batch(600, 100)), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
        const auto output = first.output();
        EXPECT_NE(output.find("Failed to write message to output file for channel: local-events"), std::string::npos)
            << output;
        EXPECT_NE(output.find("Channel 'local-events' writes again after"), std::string::npos) << output;
        std::size_t lost = 0;
        const std::regex report(R"((\d+) messages of channel 'local-events' lost since the last report)");
        for (std::sregex_iterator it(output.begin(), output.end(), report), end; it != end; ++it)
        {
            lost += std::stoul((*it)[1]);
        }
        written = lines(eventsFile());
        EXPECT_EQ(lost + written, 700u) << output;
        EXPECT_LT(written, 700u);
        EXPECT_EQ(slurp(eventsFile()).back(), '\n');
    }

    // After a restart: exactly what was answered OK.
    empty("logs");
    manager_config::test::TempDir secondLogs;
    verdictd::test::EngineProcess second(engine(), secondLogs.path());
    ASSERT_TRUE(second.waitFor("Scheduler started")) << second.output();
    const auto spaces = post("/_internal/content/namespace/list", json::object());
    ASSERT_TRUE(spaces.contains("spaces")) << spaces.dump();
    EXPECT_EQ(spaces["spaces"], json::array({"local"})) << spaces.dump();
    const auto decoders = post("/_internal/content/list", {{"space", "local"}, {"type", "decoder"}});
    EXPECT_EQ(decoders.dump().find("decoder/fulldisk/0"), std::string::npos) << decoders.dump();
    EXPECT_EQ(decoders.value("resources", json::array()).size(), 2u) << decoders.dump();
    ASSERT_EQ(ingest(batch(700, 10)), 200);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return lines(eventsFile()) == written + 10; }))
        << second.output();
    EXPECT_EQ(second.stop(SIGTERM), 0) << second.output();
}

// RocksDB's own info logger aborted the process on a full disk (an assertion on its next
// flush once a write had failed): a stop and a start there end with an error and a status.
TEST_F(EngineFullDiskTest, AStopAndAStartOnAFullDataDiskEndWithAnErrorNotAnAbort)
{
    {
        manager_config::test::TempDir logs;
        verdictd::test::EngineProcess first(engine(), logs.path());
        ASSERT_TRUE(first.waitFor("Scheduler started")) << first.output();
        ASSERT_EQ(ingest(batch(0, 10)), 200);
        fill("data");
        EXPECT_GE(first.stop(SIGTERM), 0) << first.output();
    }
    {
        manager_config::test::TempDir logs;
        verdictd::test::EngineProcess full(engine(), logs.path());
        const int status = full.stop(0, std::chrono::seconds(30));
        const auto output = full.output();
        EXPECT_GT(status, 0) << output;
        EXPECT_EQ(output.find("Assertion"), std::string::npos) << output;
        EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
    }
    // Space again: the engine starts as before.
    empty("data");
    manager_config::test::TempDir logs;
    verdictd::test::EngineProcess again(engine(), logs.path());
    ASSERT_TRUE(again.waitFor("Scheduler started")) << again.output();
    EXPECT_EQ(again.stop(SIGTERM), 0) << again.output();
}
} // namespace
