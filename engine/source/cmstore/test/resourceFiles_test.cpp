// Tests of resource file paths, names from files and content UUIDs.
#include "resourceFiles.hpp"

#include <gtest/gtest.h>

namespace
{
using cm::store::ResourceType;

TEST(ResourceFilesTest, FilePathRule)
{
    // The type picks the folder and each slash in the name becomes an underscore.
    EXPECT_EQ(cm::store::resourceFilePath("/ns", "decoder/apache_access/0", ResourceType::DECODER),
              "/ns/decoders/decoder_apache_access_0.json");
    EXPECT_EQ(cm::store::resourceFilePath("/ns", "a/b", ResourceType::INTEGRATION), "/ns/integrations/a_b.json");
    // 255 characters is the longest name accepted; the list below has one of 256.
    EXPECT_EQ(cm::store::resourceFilePath("/ns", std::string(255, 'k'), ResourceType::KVDB),
              "/ns/kvdbs/" + std::string(255, 'k') + ".json");

    for (const std::string& bad : {std::string("a b"), std::string("a:b"), std::string(256, 'a'), std::string(""), std::string(".."),
                                  std::string("."), std::string("a\\b"), std::string("a\x7f"), std::string("a\nb")})
    {
        try
        {
            cm::store::resourceFilePath("/ns", bad, ResourceType::DECODER);
            ADD_FAILURE() << bad;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), "Invalid resource name: '" + bad + "' for resource 'decoder'");
        }
    }
    // The name is valid here, so the refusal comes from the type alone.
    EXPECT_THROW(cm::store::resourceFilePath("/ns", "x", ResourceType::UNDEFINED), std::runtime_error);
}

TEST(ResourceFilesTest, NameFromFile)
{
    // Only the outer two underscores turn back into slashes; the one inside apache_access stays.
    EXPECT_EQ(cm::store::resourceNameFromFile("decoder_apache_access_0.json", ResourceType::DECODER),
              "decoder/apache_access/0");
    // With a single underscore there are no three parts to restore, so the name stays as the file
    // has it.
    EXPECT_EQ(cm::store::resourceNameFromFile("filter_one.json", ResourceType::FILTER), "filter_one");
    // An integration's underscores are kept even with three parts. The path rule is therefore not
    // reversible for this type: "a/b" is stored as a_b.json, which reads back as "a_b".
    EXPECT_EQ(cm::store::resourceNameFromFile("a_b_c.json", ResourceType::INTEGRATION), "a_b_c");
    EXPECT_THROW(cm::store::resourceNameFromFile(".json", ResourceType::KVDB), std::runtime_error);
    EXPECT_THROW(cm::store::resourceNameFromFile("notes.txt", ResourceType::DECODER), std::runtime_error);
}

TEST(ResourceFilesTest, ContentUUID)
{
    json::Json withId(R"({"id":"abc"})");
    EXPECT_EQ(cm::store::contentUUID(withId), "abc");

    // A missing id and an id that is not a string are treated alike: a UUID of 36 characters, 32
    // hex digits and 4 hyphens, is generated. It is also written into the caller's document, so
    // contentUUID can change its argument.
    for (const auto* text : {R"({"a":1})", R"({"id":5})"})
    {
        json::Json content(text);
        const auto uuid = cm::store::contentUUID(content);
        EXPECT_EQ(uuid.size(), 36U);
        EXPECT_EQ(content.getString("/id"), uuid);
    }

    // An empty string is refused, not replaced, unlike the number above.
    json::Json empty(R"({"id":""})");
    EXPECT_THROW(cm::store::contentUUID(empty), std::runtime_error);
    json::Json array("[]");
    EXPECT_THROW(cm::store::contentUUID(array), std::runtime_error);
}
} // namespace
