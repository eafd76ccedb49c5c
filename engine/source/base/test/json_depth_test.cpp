// Paths that would nest a document deeper than parse accepts are refused wherever a
// document is set or built, so no document is one its own copy or text cannot take.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <base/json.hpp>
#include <base/pathWriter.hpp>

using json::Json;
using json::PathWriter;

namespace
{
// Each "/a" is one level, so pathOf(2) is "/a/a" and pathOf(0) is the empty path of the root.
std::string pathOf(size_t levels)
{
    std::string path;
    for (size_t i = 0; i < levels; ++i)
    {
        path += "/a";
    }
    return path;
}

// One way to put a value at a path. The name goes into the failure trace, since the lambdas cannot
// be told apart there.
struct Builder
{
    const char* name;
    std::function<void(Json&, const std::string& path)> build;
};

const Builder BUILDERS[] = {
    {"setString", [](Json& doc, const std::string& path) { doc.setString("v", path); }},
    {"setObject", [](Json& doc, const std::string& path) { doc.setObject(path); }},
    {"set", [](Json& doc, const std::string& path) { doc.set(path, Json("[1]")); }},
    {"appendString", [](Json& doc, const std::string& path) { doc.appendString("v", path); }},
    {"setStringKeyPath", [](Json& doc, const std::string& path) { doc.setStringKeyPath("v", path); }},
    {"setNullKeyPath", [](Json& doc, const std::string& path) { doc.setNullKeyPath(path); }},
    {"writer setJson", [](Json& doc, const std::string& path) { PathWriter(doc, 128).setJson(path, Json("{}")); }},
    {"writer setObject", [](Json& doc, const std::string& path) { PathWriter(doc, 128).setObject(path); }},
    {"writer key path", [](Json& doc, const std::string& path) { PathWriter(doc, 128).setString("v", path); }},
    {"writer appendString", [](Json& doc, const std::string& path) { PathWriter(doc, 128).appendString("v", path); }},
    {"writer field path",
     [](Json& doc, const std::string& path) { PathWriter(doc, 128).setString("v", PathWriter::FieldPath(path)); }},
    {"writer relative to an anchor",
     [](Json& doc, const std::string& path)
     {
         PathWriter writer(doc, 128);
         // The anchor is already one level down, so substr(2) drops the first "/a" to keep the
         // total the same: for 257 levels, 1 for the anchor and 256 for the rest. The refusal has
         // to count from the root, not from the anchor, to report 257. Reading *below needs the
         // "kept" member, which the test's documents start with.
         const auto below = writer.findAnchor(writer.root(), "/kept");
         writer.setObject(*below, path.substr(2));
     }},
};
} // namespace

TEST(JsonDepth, APathTooDeepForTheParserIsRefusedAndChangesNothing)
{
    for (const auto& builder : BUILDERS)
    {
        SCOPED_TRACE(builder.name);
        // 257 is the first length refused.
        for (const size_t levels : {size_t {257}, size_t {100000}})
        {
            // A fresh document for each length, so the check that nothing changed also catches
            // parents created before the refusal.
            Json doc(R"({"kept":{}})");
            EXPECT_THAT([&] { builder.build(doc, pathOf(levels)); },
                        ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(
                            "Path of " + std::to_string(levels) + " levels is deeper than the 256 levels")));
            EXPECT_EQ(doc.str(), R"({"kept":{}})");
        }
        // The deepest path is taken; below it, the document parses and copies again.
        Json deepest(R"({"kept":{}})");
        // A path of 256 levels already uses 256 nested containers, counting the root. A builder
        // that leaves an object or array at the end makes a 257th, which the parser refuses, so
        // here the document is only copied and not parsed again.
        builder.build(deepest, pathOf(256));
        EXPECT_EQ(Json(deepest).str(), deepest.str());
        Json doc(R"({"kept":{}})");
        // With 255 levels even a container at the end is the 256th, so the text of each builder's
        // document must parse.
        builder.build(doc, pathOf(255));
        EXPECT_EQ(Json(Json(doc).str().c_str()).str(), doc.str());
    }
}

// Anchors below anchors add up: the anchor that would start past the limit is refused.
TEST(JsonDepth, AnchorsBelowAnchorsStopAtTheLimit)
{
    Json doc("{}");
    PathWriter writer(doc, 128);
    auto anchor = writer.root();
    for (int level = 1; level <= 256; ++level)
    {
        // Each round starts from the anchor just made, so the depth grows by one per call although
        // each path has a single level.
        anchor = writer.createAnchor(anchor, "/a");
    }
    EXPECT_THROW(writer.createAnchor(anchor, "/a"), std::runtime_error);
    EXPECT_THROW(writer.setString(anchor, "v", "/a"), std::runtime_error);
    // An empty path writes at the anchor itself, which stands at level 256 and is still allowed.
    // The string replaces what was there and adds no container, so the document stays within what
    // the parser takes.
    writer.setString(anchor, "v", "");
    EXPECT_EQ(Json(Json(doc).str().c_str()).str(), doc.str());
}
