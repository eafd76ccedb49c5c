// The module as the host runs it: the built library loaded by name, over the fake indexer.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <holdings_sync/holdingsSync.h>

#include "fakeIndexer.hpp"
#include "pipelineSupport.hpp"
#include "udsClient.hpp"

namespace
{

TEST(ModuleHostTest, AgentsPostSessionsThroughTheLoadedModule)
{
    fakeindexer::FakeIndexer indexer;
    const auto directory = std::filesystem::temp_directory_path() / ("module-host-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const auto socketPath = (directory / "s.sock").string();

    void* library = ::dlopen(HOLDINGS_SYNC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto start = reinterpret_cast<decltype(&holdings_sync_start)>(::dlsym(library, "holdings_sync_start"));
    const auto stop = reinterpret_cast<decltype(&holdings_sync_stop)>(::dlsym(library, "holdings_sync_stop"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(stop, nullptr);

    holdings_sync_config_t record {};
    std::strcpy(record.cluster_name, "cluster-a");
    std::strcpy(record.socket_path, socketPath.c_str());
    record.sync_workers = 2;
    record.vd_workers = 1;
    record.indexer_sync_max_retry_attempts = 2;
    record.indexer_sync_max_retry_duration_seconds = 10;
    const std::string section = R"({"hosts":[")" + indexer.url() + R"("],"flush_interval_seconds":0})";
    record.indexer_config = cJSON_Parse(section.c_str());
    ASSERT_NE(record.indexer_config, nullptr);
    ASSERT_EQ(start(nullptr, &record), 0);
    cJSON_Delete(record.indexer_config);
    ASSERT_TRUE(fakeindexer::eventually([&] { return std::filesystem::exists(socketPath); }));

    std::vector<std::thread> agents;
    std::vector<int> statuses(4, 0);
    for (int i = 0; i < 4; ++i)
    {
        agents.emplace_back(
            [&, i]
            {
                const std::string agent = "00" + std::to_string(i + 1);
                const auto body = synctest::buildBody(synctest::bulkPlan(agent, "pkg"));
                statuses[i] = synctest::statusOf(synctest::exchange(socketPath, synctest::postText("/stateful", body, agent)));
            });
    }
    for (auto& agent : agents)
    {
        agent.join();
    }
    EXPECT_EQ(statuses, std::vector<int>(4, 200));
    const auto documents = indexer.documents("kelto-states-inventory-packages");
    ASSERT_EQ(documents.size(), 4U);
    for (const auto& document : documents)
    {
        EXPECT_EQ(document.id, "cluster-a_" + document.source["kelto"]["agent"]["id"].get<std::string>() + "_pkg");
        EXPECT_EQ(document.source["kelto"]["cluster"]["name"], "cluster-a");
    }
    EXPECT_EQ(synctest::statusOf(synctest::exchange(socketPath, synctest::postText("/config", R"({"modules":{"m":{}}})", "001"))),
              200);
    EXPECT_TRUE(fakeindexer::eventually([&] { return indexer.documents("kelto-agent-config").size() == 1; }));

    stop();
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    ::dlclose(library);
    std::filesystem::remove_all(directory);
}

} // namespace
