// Tests of stored route and session elements and tables: conversions, round trips
// and skipped or refused elements.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storedEntry.hpp"

using namespace router;

namespace
{
// Turns a throwing call into text, with "ok" for no exception, so tables of cases can compare
// results directly. Anything not derived from std::exception passes through.
std::string failure(const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "ok";
}

TEST(StoredEntryTest, ElementsAndTheirPosts)
{
    // One element is read once and then converted both ways, as the stored form does not say
    // whether it is a session or a route.
    struct Case
    {
        std::string element;
        std::string asSession;
        std::string asRoute;
    };
    // A lifetime of 1.5 or "5" counts as missing, not as a value to round or parse. The elements
    // with a bad namespace carry both lifetime and priority, so the namespace is the one thing
    // left to refuse.
    const std::vector<Case> cases {
        {R"({"name":"s","namespace":"ns_1","lifetime":5,"lastUse":9})", "ok", "Cannot load the entry: priority is missing"},
        {R"({"name":"r","namespace":"ns","priority":10})", "Cannot load the entry: lifetime is missing", "ok"},
        {R"({"name":"s","namespace":"ns","lifetime":1.5})", "Cannot load the entry: lifetime is missing", "Cannot load the entry: priority is missing"},
        {R"({"name":"s","namespace":"ns","lifetime":"5"})", "Cannot load the entry: lifetime is missing", "Cannot load the entry: priority is missing"},
        {R"({"name":"s","namespace":"bad-ns","lifetime":1,"priority":1})", "Invalid namespace ID: bad-ns", "Invalid namespace ID: bad-ns"},
        {R"({"name":"s","namespace":"","lifetime":1,"priority":1})", "Invalid namespace ID: ", "Invalid namespace ID: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.element);
        // Reading is outside failure() because it must succeed for these elements: a wrong
        // namespace or a missing number is reported by the conversion, not here.
        const auto stored = StoredEntry::fromJson(json::Json(c.element.c_str()));
        EXPECT_EQ(failure([&] { stored.toTestEntryPost(); }), c.asSession);
        EXPECT_EQ(failure([&] { stored.toProdEntryPost(); }), c.asRoute);
    }

    // A missing name, a namespace of the wrong type and a value that is no object all give the
    // same text.
    for (const auto* bad : {R"({"namespace":"ns"})", R"({"name":"x","namespace":3})", "7"})
    {
        EXPECT_EQ(failure([&] { StoredEntry::fromJson(json::Json(bad)); }),
                  "Cannot load the entry: name or namespace is missing")
            << bad;
    }
    // A description of another type is left out.
    EXPECT_FALSE(
        StoredEntry::fromJson(json::Json(R"({"name":"a","namespace":"b","description":4})")).description().has_value());
}

TEST(StoredEntryTest, TablesWriteAndReadBack)
{
    // State and hash are set here but do not appear in the written text below, so they are not
    // restored from a table. The same goes for the route's 99.
    test::Entry session {{"s", cm::store::NamespaceId("ns"), std::nullopt, 30}, State::ENABLED, 0, "h"};
    prod::Entry route {{"r", cm::store::NamespaceId("ns"), 7, "about"}, State::ENABLED, 99, "h"};

    const auto sessions = writeTestTable({session});
    // An absent description leaves its key out, while a last use of 0 is still written.
    EXPECT_EQ(sessions.str(), R"([{"name":"s","namespace":"ns","lifetime":30,"lastUse":0}])");
    const auto routes = writeProdTable({route});
    EXPECT_EQ(routes.str(), R"([{"name":"r","namespace":"ns","description":"about","priority":7}])");

    std::vector<std::string> skipped;
    const auto back = readTableDocument(sessions, skipped);
    ASSERT_EQ(back.size(), 1U);
    const auto post = back[0].toTestEntryPost();
    EXPECT_EQ(post.name, "s");
    EXPECT_EQ(post.lifetime, 30U);
    EXPECT_EQ(back[0].lastUse(), 0U);
    EXPECT_TRUE(skipped.empty());
    // The same reader serves both tables; the caller picks the kind through the conversion it
    // calls.
    EXPECT_EQ(readTableDocument(routes, skipped)[0].toProdEntryPost().description, "about");
}

TEST(StoredEntryTest, BadElementsAreSkippedAndBadRootsRefused)
{
    std::vector<std::string> skipped;
    const auto entries = readTableDocument(
        json::Json(R"([{"name":"a","namespace":"n"},5,{"name":"b","namespace":"n"}])"), skipped);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[1].name(), "b");
    // Positions count from 0 in the stored array, so the 5 between a and b is entry 1. Reading
    // continues past it, and b becomes the second result.
    EXPECT_EQ(skipped, (std::vector<std::string> {"entry 1: Cannot load the entry: name or namespace is missing"}));

    for (const auto* root : {"{}", R"("x")", "null"})
    {
        // A root that is not an array throws instead of being noted as skipped. An empty array is
        // valid and gives no entries.
        EXPECT_EQ(failure([&] { readTableDocument(json::Json(root), skipped); }),
                  "Cannot get routes table from store. Invalid table format")
            << root;
    }
    EXPECT_TRUE(readTableDocument(json::Json("[]"), skipped).empty());
}
} // namespace
