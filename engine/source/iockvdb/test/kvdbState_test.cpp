#include <gtest/gtest.h>

#include <iockvdb/dbState.hpp>

#include "kvdbFixture.hpp"
#include "rocksDbOpen.hpp"

namespace fs = std::filesystem;
using namespace ioc::kvdb;
using ioc::kvdb::test::KvdbTest;
using ioc::kvdb::test::thrownMessage;

namespace
{
using IocStateTest = KvdbTest;

TEST(IocDBStateTest, FromJsonNamesTheBadField)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {R"({})", "DBState::fromJson: Missing name field"},
        {R"({"name":1})", "DBState::fromJson: name field is not a string"},
        {R"({"name":""})", "DBState::fromJson: name field cannot be empty"},
        {R"({"name":"a"})", "DBState::fromJson: Missing instance_path field"},
        {R"({"name":"a","instance_path":[]})", "DBState::fromJson: instance_path field is not a string"},
        {R"({"name":"a","instance_path":""})", "DBState::fromJson: instance_path field cannot be empty"},
        {R"({"name":"a","instance_path":"a/0"})", "DBState::fromJson: Missing created field"},
        {R"({"name":"a","instance_path":"a/0","created":"1"})", "DBState::fromJson: Missing created field"},
    };
    for (const auto& [text, message] : cases)
    {
        EXPECT_EQ(thrownMessage([&] { DBState::fromJson(json::Json(text.c_str())); }), message) << text;
    }
    const auto state = DBState::fromJson(json::Json(R"({"name":"a","instance_path":"a/0","created":7})"));
    EXPECT_EQ(state.toJson(), json::Json(R"({"name":"a","instance_path":"a/0","created":7})"));
}

TEST_F(IocStateTest, DatabasesSurviveARestart)
{
    {
        auto manager = makeManager();
        manager->add("live");
        manager->put("live", "k", R"({"v":1})");
        manager->add("tmp");
        manager->put("tmp", "k", R"({"v":2})");
        manager->hotSwap("tmp", "live");
        manager->add("other");
    }
    const auto entries = stateDocument().getArray();
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 2U);
    for (const auto& entry : *entries)
    {
        EXPECT_TRUE(entry.getInt64("/created"));
    }

    auto manager = makeManager();
    EXPECT_EQ(manager->get("live", "k")->getInt64("/v"), 2);
    EXPECT_TRUE(manager->exists("other"));
    EXPECT_FALSE(manager->exists("tmp"));
    EXPECT_TRUE(listedPath("live").starts_with("tmp/"));
}

TEST_F(IocStateTest, MissingDirectoryLetsTheNameBeAddedAgain)
{
    {
        auto manager = makeManager();
        manager->add("a");
        manager->add("b");
    }
    fs::remove_all(root() / "a");

    auto manager = makeManager();
    EXPECT_FALSE(manager->exists("a"));
    EXPECT_TRUE(manager->exists("b"));
    EXPECT_NO_THROW(manager->add("a"));
    EXPECT_TRUE(manager->exists("a"));
}

TEST_F(IocStateTest, UnusableStateDocuments)
{
    {
        auto manager = makeManager();
        manager->add("first");
        manager->add("last");
    }
    const auto first = listedPath("first");
    const auto last = listedPath("last");
    {
        // A real database outside the root, which a restore must not adopt.
        RocksDbPtr victim;
        ASSERT_FALSE(openRocksDb((m_scratch / "victim").string(), true, victim));
    }

    struct Case
    {
        std::string document;
        std::vector<std::string> restored;
    };
    const std::vector<Case> cases {
        {R"({"first":"x"})", {}},
        {R"([{"name":"first","instance_path":"../victim","created":1},)"
             R"({"name":"a/b","instance_path":")" + first + R"(","created":1},)"
             R"({"name":"last","instance_path":")" + last + R"(","created":1}])",
         {"last"}},
        {R"([{"name":"first","instance_path":")" + first + R"(","created":1},)"
             R"({"name":"mid","instance_path":"","created":1},)"
             R"({"name":"last","instance_path":")" + last + R"(","created":1}])",
         {"first"}},
    };
    for (const auto& [document, restored] : cases)
    {
        writeStateDocument(document);
        auto manager = makeManager();
        for (const auto* name : {"first", "last", "mid", "a/b"})
        {
            const bool expected = std::find(restored.begin(), restored.end(), name) != restored.end();
            EXPECT_EQ(manager->exists(name), expected) << name << " in " << document;
        }
        // Retiring what was restored never reaches outside the root.
        for (const auto& name : restored)
        {
            manager->remove(name);
        }
        EXPECT_TRUE(fs::exists(m_scratch / "victim"));
    }
}
} // namespace
