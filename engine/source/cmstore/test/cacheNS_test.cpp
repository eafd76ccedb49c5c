// Tests of the namespace index and of the resource type names and directories.
#include "cacheNS.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace
{
using cm::store::CacheNS;
using cm::store::ResourceType;

// Turns the outcome of add into a text that can be compared: the message of the runtime_error, or
// "added" when nothing is thrown.
std::string failure(CacheNS& cache, const std::string& uuid, const std::string& name, ResourceType type)
{
    try
    {
        cache.add(uuid, name, type);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "added";
}

TEST(ResourceTypeTest, NamesAndDirectories)
{
    using namespace cm::store;
    EXPECT_EQ(resourceTypeToString(ResourceType::KVDB), "kvdb");
    // No row of the type table is expected to match 9, so the lookup must run through to its
    // fallback.
    EXPECT_EQ(resourceTypeToString(static_cast<ResourceType>(9)), "undefined");
    EXPECT_EQ(resourceTypeFromString("integration"), ResourceType::INTEGRATION);
    EXPECT_EQ(resourceTypeFromString("rule"), ResourceType::UNDEFINED);
    EXPECT_EQ(resourceTypeDirectory(ResourceType::FILTER), std::optional<std::string_view>("filters"));
    EXPECT_EQ(resourceTypeDirectory(ResourceType::UNDEFINED), std::nullopt);
    EXPECT_EQ(resourceTypeFromDirectory("outputs"), ResourceType::OUTPUT);
    EXPECT_EQ(resourceTypeFromDirectory("rules"), std::nullopt);
}

// The index is reachable by UUID and by the pair of name and type; an add or a removal must show
// in both lookups.
TEST(CacheNSTest, BothMapsStayInStep)
{
    CacheNS cache;
    cache.add("u1", "decoder/a/0", ResourceType::DECODER);
    // The same name under another type is a different key, so this is accepted.
    cache.add("u2", "decoder/a/0", ResourceType::FILTER);
    EXPECT_EQ(failure(cache, "u1", "other", ResourceType::DECODER), "UUID already exists in cache: u1");
    // u3 is new but the pair is taken, so the failure comes from the second key, and u3 must not
    // remain behind in the UUID lookup.
    EXPECT_EQ(failure(cache, "u3", "decoder/a/0", ResourceType::DECODER),
              "Name-Type pair already exists in cache: decoder/a/0 - decoder");
    EXPECT_FALSE(cache.hasUUID("u3")) << "a failed add changes nothing";

    EXPECT_EQ(cache.findByNameType("decoder/a/0", ResourceType::FILTER), std::optional<std::string>("u2"));
    EXPECT_EQ(cache.findByUUID("u1")->second, ResourceType::DECODER);
    EXPECT_EQ(cache.listByType(ResourceType::DECODER),
              (std::vector<std::pair<std::string, std::string>> {{"u1", "decoder/a/0"}}));

    cache.removeByUUID("u1");
    // Removing an unknown UUID does nothing and does not throw.
    cache.removeByUUID("absent");
    EXPECT_FALSE(cache.hasNameType("decoder/a/0", ResourceType::DECODER));
    EXPECT_TRUE(cache.hasNameType("decoder/a/0", ResourceType::FILTER));
    // The pair freed with u1 can be taken again; u2 and u4 are then the two entries counted.
    cache.add("u4", "decoder/a/0", ResourceType::DECODER);
    EXPECT_EQ(cache.serialize().size(), 2U);
}

TEST(CacheNSTest, SerializedFormReadsBack)
{
    CacheNS cache;
    cache.add("u1", "k", ResourceType::KVDB);
    // Compared as text, so the order of the keys is part of the expectation.
    EXPECT_EQ(cache.serialize().str(), R"([{"uuid":"u1","name":"k","type":"kvdb"}])");

    CacheNS copy;
    copy.deserialize(json::Json(R"([{"uuid":"u1","name":"k","type":"kvdb"},{"uuid":"u2","name":"r","type":"rule"}])"));
    // The unknown type "rule" does not fail the load; its entry is kept as UNDEFINED.
    EXPECT_EQ(copy.findByUUID("u2")->second, ResourceType::UNDEFINED);
    EXPECT_EQ(copy.findByNameType("k", ResourceType::KVDB), std::optional<std::string>("u1"));

    const std::pair<const char*, const char*> refused[] = {
        {"{}", "Invalid JSON format for CacheNS deserialization: expected array"},
        {R"([{"uuid":"u","name":"n"}])", "Invalid JSON format for CacheNS deserialization: missing required fields"},
        {R"([{"uuid":"u","name":"n","type":"kvdb"},{"uuid":"u","name":"m","type":"kvdb"}])",
         "UUID already exists in cache: u"},
    };
    for (const auto& [text, error] : refused)
    {
        try
        {
            copy.deserialize(json::Json(text));
            // Reached only when the input was accepted; the text tells which case it was.
            ADD_FAILURE() << text;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), error);
        }
    }
}
} // namespace
