// Tests of resource names: accepted and refused texts, equality, concatenation, hash.
#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_set>

#include <base/name.hpp>

using base::Name;

namespace
{
// Turns the outcome into text so a table row can compare it: the exception's message, or
// "accepted" when the constructor returns. A name let through by mistake then fails with a
// readable difference. Only std::runtime_error is caught; another exception type escapes and fails
// the test.
std::string refusal(const std::string& text)
{
    try
    {
        Name name {text};
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "accepted";
}
} // namespace

TEST(NameTest, AcceptedTextsAndTheirParts)
{
    // One slash at each end is dropped, so "/decoder/core/0" has three parts and a full name
    // without the leading slash. The last row has ten parts, the largest size accepted.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases {
        {"router/router/0", {"router", "router", "0"}, "router/router/0"},
        {"/decoder/core/0", {"decoder", "core", "0"}, "decoder/core/0"},
        {"a/b/", {"a", "b"}, "a/b"},
        {"router", {"router"}, "router"},
        {"Decoder_1/core-hostinfo/0", {"Decoder_1", "core-hostinfo", "0"}, "Decoder_1/core-hostinfo/0"},
        {"1/2/3/4/5/6/7/8/9/10", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "1/2/3/4/5/6/7/8/9/10"},
    };
    for (const auto& [text, parts, full] : cases)
    {
        const Name name {text};
        EXPECT_EQ(name.parts(), parts) << text;
        EXPECT_EQ(name.fullName(), full) << text;
    }
}

TEST(NameTest, RefusedTextsAndTheirMessages)
{
    // Messages quote the text left after the outer slash is dropped: "//a" becomes "/a", whose
    // first part is empty.
    const std::vector<std::pair<std::string, std::string>> cases {
        {"", "Name cannot be empty"},
        {"/", "Name cannot be empty"},
        {"a//b", "Invalid resource name: 'a//b'"},
        {"//a", "Invalid resource name: '/a'"},
        {"kvdb/my.db/0", "Invalid resource name: 'kvdb/my.db/0'"},
        {"kvdb/my db/0", "Invalid resource name: 'kvdb/my db/0'"},
        {"kvdb/caf\xC3\xA9/0", "Invalid resource name: 'kvdb/caf\xC3\xA9/0'"},
        {"1/2/3/4/5/6/7/8/9/10/11",
         "Name size must have 10 parts at most at most, but the one inserted has 11"},
        // The size is checked before the characters.
        {"1/2/3/4/5/6/7/8/9/10/x.y",
         "Name size must have 10 parts at most at most, but the one inserted has 11"},
    };
    for (const auto& [text, message] : cases)
    {
        EXPECT_EQ(refusal(text), message) << text;
    }
}

TEST(NameTest, NullCharacterStringIsALogicError)
{
    const char* none = nullptr;
    // std::logic_error is not a std::runtime_error, so refusal() could not report this case.
    EXPECT_THROW(Name {none}, std::logic_error);
}

TEST(NameTest, EqualityConcatenationHashAndFormat)
{
    const Name a {"router/router"};
    const Name b {"0"};
    EXPECT_EQ(a + b, Name("router/router/0"));
    EXPECT_NE(a, b);
    // Six parts plus five make eleven, so the limit also holds for a concatenated name.
    EXPECT_THROW(Name("1/2/3/4/5/6") + Name("7/8/9/10/11"), std::runtime_error);
    EXPECT_THROW(Name(std::vector<std::string> {"a", ""}), std::runtime_error);

    // "/a/b/" reduces to "a/b", so hash and equality must agree for the set to keep two names.
    const std::unordered_set<Name> names {Name {"a/b"}, Name {"/a/b/"}, Name {"b/a"}};
    EXPECT_EQ(names.size(), 2U);

    EXPECT_EQ(fmt::format("[{}]", Name {"a/b"}), "[a/b]");
    // Width and precision apply to the full name as to a string: three characters padded to six,
    // then cut to two.
    EXPECT_EQ(fmt::format("[{:>6}]", Name {"a/b"}), "[   a/b]");
    EXPECT_EQ(fmt::format("[{:.2}]", Name {"a/b"}), "[a/]");
}
