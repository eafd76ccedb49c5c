// Tests of the decoder and filter document normalising.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cmcrud/assetDocuments.hpp>

namespace
{
using Normalizer = std::function<json::Json(const json::Json&)>;

// The normalised document as text, or the error's text.
std::string outcome(const Normalizer& normalize, const char* input)
{
    try
    {
        return normalize(json::Json(input)).str();
    }
    catch (const std::runtime_error& e)
    {
        return std::string("error: ") + e.what();
    }
}

struct Case
{
    const char* input;
    std::string expected;
};

TEST(AssetDocumentsTest, DecoderDocuments)
{
    const std::vector<Case> cases {
        {R"({"metadata":{"a":1},"enabled":true,"name":"decoder/a/0"})", R"({"name":"decoder/a/0","enabled":true})"},
        {R"({"id":"u","enabled":false,"normalize":[{"map":[1],"x":2,"parse|b":"p","check":"c"}],"parse|a":"$x",)"
         R"("check":"k","definitions":{"d":1},"parents":["p"],"name":"decoder/a/0"})",
         R"({"name":"decoder/a/0","parents":["p"],"definitions":{"d":1},"check":"k","parse|a":"$x",)"
         R"("normalize":[{"check":"c","parse|b":"p","map":[1]}],"enabled":false,"id":"u"})"},
        // A key with "/" and "~" is copied under its exact name.
        {R"({"parse|a/b~c":"$x","enabled":true})", R"({"parse|a/b~c":"$x","enabled":true})"},
        // Not a parse member, and no member a decoder takes: a misspelt one, whose stage would vanish.
        {R"({"xparse|a":1,"enabled":true})",
         "error: Decoder document member 'xparse|a' is none it takes; did you mean 'parse|a'?"},
        {R"({"parze|event.original":["<~>"],"enabled":true})",
         "error: Decoder document member 'parze|event.original' is none it takes; did you mean "
         "'parse|event.original'?"},
        {R"({"normalise":[{"map":[1]}],"enabled":true})",
         "error: Decoder document member 'normalise' is none it takes; did you mean 'normalize'?"},
        {R"({"parse":["<~>"],"enabled":true})",
         "error: Decoder document member 'parse' is none it takes; did you mean 'parse|'?"},
        {R"({"normalize":[{"mapp":[1]}],"enabled":true})",
         "error: Decoder normalize block member 'mapp' is none it takes; did you mean 'map'?"},
        {R"({"normalize":[{"norm|x":1}],"enabled":true})",
         "error: Decoder normalize block member 'norm|x' is none it takes; did you mean 'parse|x'?"},
        // What is like no member it takes is dropped, as documentation is.
        {R"({"title":"t","date":"2026","author":{"n":1},"enabled":true})", R"({"enabled":true})"},
        {R"({"enabled":true})", R"({"enabled":true})"},
        {R"({"parse|a":1,"parse|b":2,"enabled":true})",
         "error: Decoder document contains multiple parse| keys (2). Only one is allowed"},
        {R"({"normalize":[{"parse|a":1,"parse|b":2}],"enabled":true})",
         "error: Decoder normalize block contains multiple parse| keys (2). Only one is allowed"},
        {R"({"normalize":["text"],"enabled":true})",
         "error: Decoder normalize array contains invalid element type, expected string or object"},
        // Dropping it would lose every mapping it holds.
        {R"({"normalize":{"map":[1]},"enabled":true})", "error: Decoder document /normalize is not an array"},
        {R"({"name":"decoder/a","enabled":true})",
         "error: Asset name 'decoder/a' must have exactly 3 parts 'decoder/<name>/<version>'"},
        {R"({"name":"filter/a/0","enabled":true})", "error: Asset name 'filter/a/0' must start with prefix 'decoder'"},
        {R"({"name":"decoder/a b/0","enabled":true})",
         "error: Invalid decoder name 'decoder/a b/0': Invalid resource name: 'decoder/a b/0'"},
        {R"({"name":3,"enabled":true})", "error: Decoder document /name is not a string"},
        {R"({"enabled":"yes"})", "error: Decoder document /enabled is not a boolean or does not exist"},
        {R"({"enabled":true,"id":1})", "error: Decoder document /id is not a string"},
        {R"([1])", "error: Decoder document is not a valid JSON object"},
    };
    for (const auto& test : cases)
    {
        EXPECT_EQ(outcome(cm::crud::normalizeDecoderDocument, test.input), test.expected) << test.input;
    }
}

TEST(AssetDocumentsTest, FilterDocuments)
{
    const std::vector<Case> cases {
        {R"({"id":"u","enabled":true,"check":"c","type":"pre","definitions":1,"parents":[],"name":"filter/f/0","x":1})",
         R"({"name":"filter/f/0","parents":[],"definitions":1,"type":"pre","check":"c","enabled":true,"id":"u"})"},
        {R"({"name":"filter/f/0","enabled":true})", "error: Filter document /type is not a string or does not exist"},
        {R"({"name":"decoder/f/0","type":"pre","enabled":true})",
         "error: Asset name 'decoder/f/0' must start with prefix 'filter'"},
        {R"({"type":"pre","enabled":1})", "error: Filter document /enabled is not a boolean or does not exist"},
        {R"({"type":"pre","enabled":true,"id":[]})", "error: Filter document /id is not a string"},
    };
    for (const auto& test : cases)
    {
        EXPECT_EQ(outcome(cm::crud::normalizeFilterDocument, test.input), test.expected) << test.input;
    }
}
} // namespace
