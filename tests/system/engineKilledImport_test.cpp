// The installed engine killed with SIGKILL while it imports or deletes a
// namespace: the next start finds the namespace whole or not at all, and the same
// import then succeeds. The engine runs in a mount and network namespace of its own.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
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
using verdictd::test::slurp;

using enginetest::within;

// Enough that validating and writing them takes the engine a while.
constexpr std::size_t DECODERS = 1500;

// The shipped content with that many more children of the syslog decoder.
std::string grownContent()
{
    // The content comes from the source tree, not from the installed home, so the test must run
    // where KELTO_SOURCE_DIR still exists. A missing or malformed file makes the parse throw,
    // which ends the test as failed.
    std::ifstream in(std::string(KELTO_SOURCE_DIR) + "/engine/source/verdictd/data/default-content.json");
    auto content = json::parse(in);
    auto& decoders = content["resources"]["decoders"];
    // Both references point into `content` and stay valid because the loop appends only to these
    // two arrays, not to the objects that hold them. A decoder has to stand in both: its
    // definition among the resources, its id in the integration.
    auto& listed = content["resources"]["integrations"][0]["decoders"];
    for (std::size_t n = 0; n < DECODERS; ++n)
    {
        char id[48];
        // The counter fills the last twelve hex digits, so ids are unique and keep the UUID length
        // of 36 characters: n = 1499 ends in 0000000005db.
        std::snprintf(id, sizeof id, "7c1e9d2a-0000-4000-8000-%012zx", n);
        decoders.push_back({{"name", "decoder/grown" + std::to_string(n) + "/0"},
                            {"id", id},
                            {"enabled", true},
                            {"parents", {"decoder/syslog/0"}},
                            {"check", {{{"process.name", "grown" + std::to_string(n)}}}}});
        listed.push_back(id);
    }
    return content.dump();
}

// unshare and the shell each replace themselves through exec, so the process that was started
// becomes the engine and a SIGKILL hits it directly, not a wrapper. The shell takes the engine's
// path as $0. The API socket is a path in the file system, so the test reaches it from outside the
// network namespace.
verdictd::test::Launch engineLaunch(const fs::path& home)
{
    verdictd::test::Launch launch;
    launch.program = "/usr/bin/unshare";
    launch.arguments = {"--mount", "--net", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" -f", KELTO_VERDICTD};
    launch.workingDirectory = home;
    launch.environment = systemtest::InstalledHome::offlineEnvironment();
    launch.environment["KELTO_ENGINE_STANDALONE"] = "true";
    launch.environment["KELTO_STANDALONE_LOG_LEVEL"] = "info";
    // The new network namespace has a loopback of its own on which nothing of the host listens, so
    // the indexer cannot be reached.
    launch.environment["KELTO_INDEXER_HOSTS"] = "http://127.0.0.1:9";
    return launch;
}

// Counts directory entries through the non-throwing calls, because the engine may create, rename
// or remove the folder during the walk. A missing folder counts as 0, and an error on the way ends
// the count early.
std::size_t decodersIn(const fs::path& folder)
{
    std::error_code ec;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder / "decoders", ec), end; !ec && it != end; it.increment(ec))
    {
        ++count;
    }
    return count;
}

// Posts a namespace import of the grown content to the engine of `installed`; the reply's status or -1.
int postImport(const systemtest::InstalledHome& installed, const std::string& body)
{
    httplib::Client client(installed.apiSocket().string());
    client.set_address_family(AF_UNIX);
    client.set_read_timeout(std::chrono::seconds(120));
    const auto reply = client.Post("/_internal/content/namespace/import", body, "application/json");
    // An engine killed during the import closes the connection without an answer. The result is
    // then empty and must not be dereferenced, hence the -1.
    return reply ? reply->status : -1;
}

TEST(EngineKilledImportTest, ANamespaceImportKilledHalfWayIsGoneAfterTheRestartAndImportsAgain)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "a mount namespace of its own needs root";
    }
    systemtest::InstalledHome installed;
    ASSERT_TRUE(installed.install()) << slurp(installed.installLog());
    const auto ruleset = installed.home() / "data/ruleset";
    const auto staging = ruleset / ".filling-grown";
    const auto body = json {{"space", "grown"}, {"jsonContent", grownContent()}, {"force", false}}.dump();
    // Too large for a command line: sent from here.
    const auto import = [&] { return postImport(installed, body); };
    // Parsing without exceptions turns a reply that is not JSON into a discarded value, on which
    // contains() is false, so the caller's assertion can report it.
    const auto spaces = [&]
    {
        return json::parse(request(installed.apiSocket(), "POST", "/_internal/content/namespace/list", "{}").body,
                           nullptr,
                           false);
    };

    {
        manager_config::test::TempDir logs;
        // Declared before the thread that writes to it, so it is destroyed only after that thread
        // has been joined.
        std::atomic<int> answered {0};
        // Joined once the engine is gone: the kill closes the connection, so no reply comes.
        std::jthread sender;
        verdictd::test::EngineProcess engine(engineLaunch(installed.home()), logs.path());
        ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();
        // Started by assignment: the thread object has to be declared ahead of the engine to be
        // destroyed after it, but the import may only begin once the engine is ready.
        sender = std::jthread([&] { answered = import(); });
        // More than 150 of the 1,500 decoder files in the staging folder show that validation is
        // over and writing has begun. If the import ends or fails first, the printed answer tells
        // which.
        ASSERT_TRUE(within(std::chrono::seconds(60), [&] { return decodersIn(staging) > DECODERS / 10; }))
            << "answered " << answered << "\n" << engine.output();
        EXPECT_EQ(engine.stop(SIGKILL), -1);
        // Killed half-way: part of the decoders written, nothing published.
        EXPECT_LT(decodersIn(staging), DECODERS);
        EXPECT_FALSE(fs::exists(ruleset / "grown"));
    }

    manager_config::test::TempDir logs;
    verdictd::test::EngineProcess engine(engineLaunch(installed.home()), logs.path());
    ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();
    // Startup has to clear the half-filled staging folder by itself, and to have done so before it
    // reports the scheduler as started.
    EXPECT_FALSE(fs::exists(staging));
    const auto before = spaces();
    ASSERT_TRUE(before.contains("spaces")) << before.dump();
    EXPECT_EQ(before["spaces"].dump().find("grown"), std::string::npos) << before.dump();

    // The very same body, with force still false: nothing left by the killed attempt may get in
    // its way.
    EXPECT_EQ(import(), 200) << engine.output();
    const auto after = spaces();
    EXPECT_NE(after["spaces"].dump().find("grown"), std::string::npos) << after.dump();
    const auto listed = json::parse(
        request(installed.apiSocket(), "POST", "/_internal/content/list", R"({"space":"grown","type":"decoder"})").body,
        nullptr,
        false);
    // The 1,500 added decoders and the two of the shipped content make 1,502. The message is cut
    // because the full list would flood the log.
    EXPECT_EQ(listed.value("resources", json::array()).size(), DECODERS + 2) << listed.dump().substr(0, 500);
    EXPECT_EQ(engine.stop(SIGTERM), 0) << engine.output();
}

// The delete's first step that touches the namespace's files (a removal or a rename in its
// folder, its decoders' folder or the ruleset) ends the engine at once.
TEST(EngineKilledImportTest, ANamespaceDeleteKilledHalfWayLeavesItWholeOrGone)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "a mount namespace of its own needs root";
    }
    systemtest::InstalledHome installed;
    ASSERT_TRUE(installed.install()) << slurp(installed.installLog());
    const auto ruleset = installed.home() / "data/ruleset";
    const auto body = json {{"space", "grown"}, {"jsonContent", grownContent()}, {"force", true}}.dump();
    // A reply without a readable list also counts as not listed.
    const auto listed = [&]
    {
        const auto spaces = json::parse(
            request(installed.apiSocket(), "POST", "/_internal/content/namespace/list", "{}").body, nullptr, false);
        return spaces.contains("spaces") && spaces["spaces"].dump().find("grown") != std::string::npos;
    };

    // Only for the failure message: the count between the kill and the restart, before startup
    // changes the folder.
    std::size_t leftInPlace = 0;
    {
        manager_config::test::TempDir logs;
        verdictd::test::EngineProcess engine(engineLaunch(installed.home()), logs.path());
        ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();
        ASSERT_EQ(postImport(installed, body), 200) << engine.output();
        // The later comparison with a whole namespace means something only if the import was
        // complete to begin with.
        ASSERT_EQ(decodersIn(ruleset / "grown"), DECODERS + 2);

        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The watches are set before the delete is sent, or its first step could be missed.
        // inotify does not look into subfolders, so each folder needs its own watch.
        for (const auto& folder : {ruleset, ruleset / "grown", ruleset / "grown" / "decoders"})
        {
            ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF), 0);
        }
        std::atomic<int> answered {0};
        std::jthread sender(
            [&]
            {
                answered = request(installed.apiSocket(), "POST", "/_internal/content/namespace/delete",
                                   R"({"space":"grown"})")
                               .status;
            });
        pollfd ready {watch, POLLIN, 0};
        // poll returns 1 at the first event and 0 after a minute without one. The event itself is
        // not read, since its arrival is all that matters and the kill should follow at once.
        ASSERT_EQ(poll(&ready, 1, 60000), 1) << engine.output();
        EXPECT_EQ(engine.stop(SIGKILL), -1);
        close(watch);
        leftInPlace = fs::exists(ruleset / "grown") ? decodersIn(ruleset / "grown") : 0;
    }

    manager_config::test::TempDir logs;
    verdictd::test::EngineProcess engine(engineLaunch(installed.home()), logs.path());
    ASSERT_TRUE(engine.waitFor("Scheduler started")) << engine.output();
    const bool whole = decodersIn(ruleset / "grown") == DECODERS + 2;
    // A namespace still listed must have all 1,502 decoders. One no longer listed passes here, and
    // the next check then demands that its folder is gone as well.
    EXPECT_TRUE(!listed() || whole) << "listed with " << decodersIn(ruleset / "grown") << " of " << DECODERS + 2
                                    << " decoders (" << leftInPlace << " after the kill)";
    EXPECT_EQ(fs::exists(ruleset / "grown"), listed());
    // Names with a leading dot, such as the import's .filling-grown, are work folders and must not
    // outlive the restart.
    for (const auto& entry : fs::directory_iterator(ruleset))
    {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path() << " left";
    }
    // Where the kill came early enough to leave the namespace whole, there is nothing to import
    // again.
    if (!listed())
    {
        EXPECT_EQ(postImport(installed, body), 200) << engine.output();
        EXPECT_TRUE(listed());
    }
    EXPECT_EQ(engine.stop(SIGTERM), 0) << engine.output();
}
} // namespace
