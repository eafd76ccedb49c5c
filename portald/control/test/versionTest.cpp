// Tables of version texts: validity, canonical form, parts, length bound, newer-than.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <portald/control/version.hpp>

namespace portald::control
{
namespace
{
// Checks the version functions from tables, where one row holds the expected validity, canonical
// text and numeric parts of the same input. Invalid texts are run through all three functions too,
// because rewriting and parsing give a defined result even when validation refuses. Separate tests
// cover the length limit and the comparison with a manager version.
struct VersionCase
{
    std::string text;
    bool valid;
    std::string canonical;
    VersionParts parts;
};

TEST(VersionTexts, Table)
{
    // The canonical form puts a lower-case v before a leading digit even when the text is invalid,
    // as in "4..8", and leaves " 4.8" or "x4.8" alone. Parsing keeps what it read before the
    // fault: "4..8" gives 4, 0, 0, 0. The valid "99999999999.1" has a first number beyond 32 bits,
    // and all its parts stay 0.
    const std::vector<VersionCase> cases {
        {"", false, "", {}},
        {"4.8.2", true, "v4.8.2", {4, 8, 2, 0}},
        {"V4.8.2", true, "v4.8.2", {4, 8, 2, 0}},
        {"v4.8.2", true, "v4.8.2", {4, 8, 2, 0}},
        {"5", true, "v5", {5, 0, 0, 0}},
        {"1.2.3.4", true, "v1.2.3.4", {1, 2, 3, 4}},
        {"1.2.3.4.5", false, "v1.2.3.4.5", {1, 2, 3, 4}},
        {"4.8.2-rc.1", true, "v4.8.2-rc.1", {4, 8, 2, 0}},
        {"4.8.2+build-7", true, "v4.8.2+build-7", {4, 8, 2, 0}},
        {"4.8.2-", false, "v4.8.2-", {4, 8, 2, 0}},
        {"4..8", false, "v4..8", {4, 0, 0, 0}},
        {" 4.8", false, " 4.8", {4, 8, 0, 0}},
        {"4.8_1", false, "v4.8_1", {4, 8, 0, 0}},
        {"x4.8", false, "x4.8", {}},
        {"99999999999.1", true, "v99999999999.1", {}},
        {"v", false, "v", {}},
        {"-1.2", false, "-1.2", {}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(isValidVersion(c.text), c.valid) << c.text;
        EXPECT_EQ(canonicalVersion(c.text), c.canonical) << c.text;
        const auto parts = parseVersionParts(c.text);
        EXPECT_EQ(parts.major, c.parts.major) << c.text;
        EXPECT_EQ(parts.minor, c.parts.minor) << c.text;
        EXPECT_EQ(parts.patch, c.parts.patch) << c.text;
        EXPECT_EQ(parts.fourth, c.parts.fourth) << c.text;
    }
}

TEST(VersionTexts, LengthBound)
{
    // Two characters plus 62 nines make 64, the longest accepted text; one more digit is refused.
    const std::string longest = "1." + std::string(62, '9');
    ASSERT_EQ(longest.size(), 64U);
    EXPECT_TRUE(isValidVersion(longest));
    EXPECT_FALSE(isValidVersion(longest + "9"));
}

TEST(VersionTexts, NewerThanManager)
{
    // The patch number does not count: 5.0.7 is not newer than v5.0.0, but 5.1.0 is. The major
    // number decides first, so 4.99.0 is older.
    const std::vector<std::pair<std::string, bool>> cases {
        {"5.0.7", false}, {"5.1.0", true}, {"4.99.0", false}, {"6.0.0", true}, {"v5.0.0", false}};
    for (const auto& [agent, newer] : cases)
    {
        EXPECT_EQ(isNewerVersion(agent, "v5.0.0"), newer) << agent;
    }
}
} // namespace
} // namespace portald::control
