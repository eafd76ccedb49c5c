// Tests of the inline short string against the library's own layout at every length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <rapidjson/document.h>

#include "jsonShortString.hpp"

namespace
{
using rapidjson::Value;

// Every length the value holds inline, and the first that goes to the pool.
TEST(JsonShortString, IsTheLibrarysOwnLayoutAtEveryLength)
{
    // The source goes on past the views cut from it, so the byte after a view is a letter or
    // another text byte, not a NUL. The check at [length] therefore shows that stringIn writes the
    // terminator itself.
    const std::string source = "abcdefghijklmnopq\"\\\x01\xC3\xA9";
    Value::AllocatorType pool;
    // The second offset starts the text at an odd place in the source and ends it elsewhere, so at
    // offset 5 and length 14 it takes in the quote and the backslash.
    for (size_t offset : {size_t {0}, size_t {5}})
    {
        for (size_t length = 0; length <= json::SHORT_STRING_BYTES + 1; ++length)
        {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << length);
            const std::string_view text(source.data() + offset, length);
            const Value library(text.data(), static_cast<rapidjson::SizeType>(length), pool);
            const Value made = json::stringIn(text, pool);
            ASSERT_TRUE(made.IsString());
            EXPECT_EQ(std::string_view(made.GetString(), made.GetStringLength()), text);
            EXPECT_EQ(made.GetString()[length], '\0');
            EXPECT_TRUE(made == library);
            // One byte past the inline length both values point to their own pool copies, so their
            // bytes differ and only the text can be compared.
            if (length <= json::SHORT_STRING_BYTES)
            {
                // Inside the value, with the bytes the library's constructor leaves.
                const auto* own = reinterpret_cast<const char*>(&made);
                EXPECT_TRUE(made.GetString() >= own && made.GetString() < own + sizeof(Value));
                // memcmp also covers the bytes after the terminator, which operator== does not
                // look at.
                EXPECT_EQ(std::memcmp(static_cast<const void*>(&made), static_cast<const void*>(&library), sizeof(Value)),
                          0);
            }
        }
    }
}

TEST(JsonShortString, CopiesAreOwnedByTheDocument)
{
    rapidjson::Document document;
    std::string name = "hostname";
    std::string value = "a text longer than thirteen bytes";
    document.SetObject();
    document.AddMember(json::stringIn(name, document.GetAllocator()),
                       json::stringIn(value, document.GetAllocator()),
                       document.GetAllocator());
    // Overwriting both sources in place would show through if the document still pointed into
    // them, for the inline name as for the pooled value.
    name.assign(name.size(), 'x');
    value.assign(value.size(), 'x');
    ASSERT_TRUE(document.HasMember("hostname"));
    EXPECT_STREQ(document["hostname"].GetString(), "a text longer than thirteen bytes");
}
} // namespace
