// The installed engine with its logs/ on a small tmpfs that fills while events
// arrive, and an indexer that takes every bulk: the file output keeps what its
// buffer holds and counts what it drops, the indexer output receives every
// event all the while. The test and the engine share a private network, the
// engine and a holder process a private mount namespace with the tmpfs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engineBatches.hpp"
#include "engineProcess.hpp"
#include "fakeIndexer.hpp"
#include "installedHome.hpp"
#include "privateNetwork.hpp"
#include "socketClient.hpp"
#include "temp_dir.hpp"

namespace
{
namespace fs = std::filesystem;
using verdictd::test::request;
using verdictd::test::slurp;

constexpr const char* INDEX = "kelto-events-v5-local";
constexpr std::size_t BUFFER = 8192;

using enginetest::batch;
using enginetest::lines;
using enginetest::within;

TEST(EngineOutputsFullDiskTest, AFullLogsDiskHoldsNoOtherOutput)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "a tmpfs in a private mount namespace needs root";
    }
    ASSERT_TRUE(systemtest::enterPrivateNetwork());
    fakeindexer::FakeIndexer indexer;
    systemtest::InstalledHome installed;
    ASSERT_TRUE(installed.install()) << slurp(installed.installLog());
    const auto home = installed.home();
    const auto disk = installed.scratch() / "disk";
    fs::create_directories(disk);

    manager_config::test::TempDir holderLogs;
    verdictd::test::Launch hold;
    hold.program = "/usr/bin/unshare";
    const std::string script = "set -e; mount -t tmpfs -o size=8m tmpfs \"$1\"; mount --bind \"$1\" \"$2/logs\"; "
                               "echo mounted; exec sleep 600";
    hold.arguments = {"--mount", "/bin/sh", "-c", script, "sh", disk.string(), home.string()};
    verdictd::test::EngineProcess holder(hold, holderLogs.path());
    ASSERT_TRUE(holder.waitFor("mounted")) << holder.output();
    // The tmpfs as the holder sees it.
    const fs::path view = "/proc/" + std::to_string(holder.pid()) + "/root" + disk.string();
    const auto eventsFile = view / "local-events/local-events.json";

    verdictd::test::Launch launch;
    launch.program = "/usr/bin/nsenter";
    launch.arguments = {"--mount=/proc/" + std::to_string(holder.pid()) + "/ns/mnt", "--wd=" + home.string(),
                        KELTO_VERDICTD, "-f"};
    launch.environment = systemtest::InstalledHome::offlineEnvironment();
    launch.environment["KELTO_ENGINE_STANDALONE"] = "true";
    launch.environment["KELTO_STANDALONE_LOG_LEVEL"] = "info";
    launch.environment["KELTO_INDEXER_HOSTS"] = indexer.url();
    launch.environment["KELTO_INDEXER_FLUSH_INTERVAL"] = "1";
    launch.environment["KELTO_STREAMLOG_EVENTS_BUFFER_SIZE"] = std::to_string(BUFFER);
    manager_config::test::TempDir engineLogs;
    verdictd::test::EngineProcess engine(launch, engineLogs.path());
    ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();
    ASSERT_EQ(installed.runScript("load-default-content.sh"), 0)
        << slurp(installed.scratch() / "load-default-content.sh.log") << engine.output();
    const auto indexed = [&] { return indexer.documents(INDEX).size(); };
    const auto ingest = [&](std::size_t from, std::size_t count)
    { return request(installed.ingestSocket(), "POST", "/events/enriched", batch(from, count)).status; };

    ASSERT_EQ(ingest(0, 300), 200);
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return lines(eventsFile) == 300 && indexed() == 300; }))
        << engine.output();

    // logs/ full: every page of the tmpfs taken.
    {
        const auto filler = view / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'f');
        while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size()))
        {
        }
        ::close(fd);
    }
    // Far more than the file output's buffer: the indexer gets every one meanwhile.
    constexpr std::size_t SENT = 300 + 12000;
    for (std::size_t from = 300; from < SENT; from += 1000)
    {
        ASSERT_EQ(ingest(from, 1000), 200);
    }
    EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return indexed() == SENT; }))
        << indexed() << " of " << SENT << " indexed\n"
        << engine.output();
    EXPECT_TRUE(within(std::chrono::seconds(5),
                       [&] { return engine.output().find("messages of channel 'local-events' lost since the last report")
                                    != std::string::npos; }))
        << engine.output();
    const auto metrics = request(installed.apiSocket(), "POST", "/metrics/dump", "{}").body;
    EXPECT_NE(metrics.find("streamlog.messages.lost"), std::string::npos) << metrics;

    // Space returns: the buffer's lines are written without a restart.
    fs::remove(view / "filler");
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return lines(eventsFile) >= 300 + BUFFER; }))
        << lines(eventsFile) << "\n"
        << engine.output();
    ASSERT_EQ(ingest(SENT, 10), 200);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return indexed() == SENT + 10; })) << engine.output();

    // Every event is written once or counted as lost.
    EXPECT_EQ(engine.stop(SIGTERM), 0) << engine.output();
    const auto output = engine.output();
    std::size_t lost = 0;
    const std::regex report(R"((\d+) messages of channel 'local-events' lost since the last report)");
    for (std::sregex_iterator it(output.begin(), output.end(), report), end; it != end; ++it)
    {
        lost += std::stoul((*it)[1]);
    }
    const auto text = slurp(eventsFile);
    const auto written = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(written + lost, SENT + 10) << output;
    EXPECT_EQ(text.back(), '\n');
    for (std::size_t i = SENT; i < SENT + 10; ++i)
    {
        EXPECT_NE(text.find("for user" + std::to_string(i) + " from"), std::string::npos) << i;
    }
    EXPECT_EQ(indexed(), SENT + 10);
}
} // namespace
