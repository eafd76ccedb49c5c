// Tests of namespace names: the character rule and the reserved names.
#include <cmstore/namespaceId.hpp>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace
{
using cm::store::NamespaceId;

// Turns the constructor's outcome into text, so a name wrongly let through shows up as "accepted"
// in a plain comparison. Only std::runtime_error is caught; another exception type leaves the
// helper and fails the test.
std::string refusal(const std::string& text)
{
    try
    {
        NamespaceId id(text);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "accepted";
}

TEST(NamespaceIdTest, LettersDigitsAndUnderscoreOnly)
{
    EXPECT_EQ(NamespaceId("my_ns"), NamespaceId("my_ns"));
    // Equal names must hash alike, or unordered containers keyed by them would miss entries.
    EXPECT_EQ(std::hash<NamespaceId> {}(NamespaceId("my_ns")), std::hash<NamespaceId> {}(NamespaceId("my_ns")));
    EXPECT_EQ(NamespaceId("Ab_09").toStr(), "Ab_09");

    for (const std::string bad : {"my-ns", "my.ns", "..", "a/b", "a b", "ns\n"})
    {
        EXPECT_EQ(refusal(bad), "Invalid namespace ID: " + bad);
    }
    EXPECT_EQ(refusal(""), "Invalid namespace ID: ");
    // 199 letters and a hyphen make 200 bytes. The message quotes the first 128 and gives the full
    // length instead of the rest.
    const std::string longText = std::string(199, 'a') + "-";
    EXPECT_EQ(refusal(longText), "Invalid namespace ID: " + std::string(128, 'a') + "... (200 bytes)");
}

TEST(NamespaceIdTest, ReservedNames)
{
    // ASSERT, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(cm::store::RESERVED_NAMESPACES.size(), 3U);
    EXPECT_EQ(cm::store::RESERVED_NAMESPACES[0].toStr(), "output");
    EXPECT_EQ(cm::store::RESERVED_NAMESPACES[1].toStr(), "system");
    EXPECT_EQ(cm::store::RESERVED_NAMESPACES[2].toStr(), "default");
    EXPECT_TRUE(cm::store::isReservedNamespace(NamespaceId("system")));
    EXPECT_FALSE(cm::store::isReservedNamespace(NamespaceId("System")));
}
} // namespace
