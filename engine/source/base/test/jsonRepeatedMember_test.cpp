// Tests of the repeated-member finder over JSON texts: the name and both lines, or nothing.
#include <gtest/gtest.h>

#include <base/jsonRepeatedMember.hpp>

namespace
{
TEST(JsonRepeatedMember, NamesTheMemberAndBothLinesOfOneObject)
{
    const struct
    {
        const char* text;
        const char* found; // empty: nothing found
    } cases[] {
        {R"({"a": 1, "b": 2})", ""},
        {"{\n\"a\": 1,\n\"b\": {\"a\": 2},\n\"c\": [{\"a\": 3}, {\"a\": 4}]\n}", ""},
        {"{\n\"a\": 1,\n\"b\": 2,\n\"a\": 3\n}", "JSON member 'a' at line 4 is already set at line 2 of the same object"},
        {"[{\"x\": {\"k\": 1,\n\n\"k\": 2}}]", "JSON member 'k' at line 3 is already set at line 1 of the same object"},
        // The first repeated name stops the reading: what follows is not looked at.
        {R"({"a": 1, "a": 2, "b": 1, "b": 2)", "JSON member 'a' at line 1 is already set at line 1 of the same object"},
        // No JSON: its parser says why.
        {R"({"a": 1, )", ""},
        {"", ""},
    };
    for (const auto& [text, found] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(json::repeatedMember(text).value_or(""), found);
    }
    // Nesting past the engine's limit is no reason to look further.
    EXPECT_EQ(json::repeatedMember(std::string(100000, '[')), std::nullopt);
}
} // namespace
