// Tests of the embedded schema: parsed into the shared document, bad text refused.
#include <stdexcept>

#include <gtest/gtest.h>

#include <manager_config/manager_config.hpp>

#include "schema.hpp"

using namespace manager_config;

// Checks that the embedded schema parses into one shared document, with the same address on each
// call, and that parseSchemaText throws on malformed text.
TEST(Schema, EmbeddedTextParsesIntoTheSharedDocument)
{
    const auto& document = schemaDocument();
    EXPECT_EQ(&document, &schemaDocument());
    ASSERT_TRUE(document.IsObject());
    EXPECT_STREQ(document["id"].GetString(), "kelto-manager.schema.json");

    std::string sections;
    for (const auto& member : document["properties"].GetObject())
    {
        sections += std::string(member.name.GetString()) + " ";
    }
    // The string fixes the order of the sections as well as their names.
    EXPECT_EQ(sections, "global logging remote auth kdb vulnerability-detection indexer task-manager cluster ");
    EXPECT_EQ(document["definitions"].MemberCount(), 12u);
}

TEST(Schema, TextThatIsNotOneJsonValueIsRefused)
{
    // Two of the texts begin with a complete object, so whatever follows the first value must be
    // refused too.
    for (const char* text : {"", "{} {}", "{\"a\":", "{}x"})
    {
        try
        {
            parseSchemaText(text);
            // Reached only if nothing was thrown; it records a failure and lets the loop continue.
            ADD_FAILURE() << text;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "manager_config: the embedded schema is not valid JSON");
        }
    }
}
