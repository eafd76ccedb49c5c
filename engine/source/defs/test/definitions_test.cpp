// Tests of asset definitions: refused values, expansion between definitions, name boundaries
// and escapes, no rescanning, and the nesting, size and expansion limits.
#include <string>

#include <gtest/gtest.h>

#include <base/json.hpp>
#include <defs/definitions.hpp>

namespace
{
using defs::Definitions;

std::string errorOf(const std::string& definitions)
{
    try
    {
        Definitions {json::Json(definitions.c_str())};
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no error";
}

Definitions make(const std::string& definitions)
{
    return Definitions {json::Json(definitions.c_str())};
}

// "d0": "$d1", "d1": "$d2", ... with the last one plain.
std::string chain(std::size_t length)
{
    std::string text = "{";
    for (std::size_t i = 0; i + 1 < length; ++i)
    {
        text += "\"d" + std::to_string(i) + "\":\"$d" + std::to_string(i + 1) + "\",";
    }
    return text + "\"d" + std::to_string(length - 1) + "\":\"end\"}";
}

TEST(Definitions, EmptyObject)
{
    auto definitions = make("{}");
    EXPECT_EQ(definitions.replace(R"(\$a $b)"), R"(\$a $b)");
    EXPECT_TRUE(definitions.contains(""));
    EXPECT_FALSE(definitions.contains("/a"));
    EXPECT_THROW(definitions.get("/a"), std::runtime_error);
}

TEST(Definitions, RefusedValues)
{
    EXPECT_EQ(errorOf("[1]"), "Definitions must be an object, got array");
    EXPECT_EQ(errorOf("\"x\""), "Definitions must be an object, got string");
    EXPECT_EQ(errorOf(R"({"a": 1, "$b": 2})"), "Definition name '$b' cannot start with '$'");
    EXPECT_EQ(errorOf(R"({"a": "$b", "b": "$a"})"), "Circular reference detected in definition 'a'");
    EXPECT_EQ(errorOf(R"({"a": "x$a"})"), "Circular reference detected in definition 'a'");
}

TEST(Definitions, ExpandsReferencesBetweenDefinitions)
{
    auto definitions = make(R"({"b": "$a-$a", "a": "x", "o": {"k": "$a", "n": [1]}, "n": 5, "e": "\\$a"})");
    EXPECT_EQ(definitions.replace("$b"), "x-x");
    EXPECT_EQ(definitions.replace("[$o]"), R"([{"k":"x","n":[1]}])");
    EXPECT_EQ(definitions.replace("$n"), "5");
    // get and contains see the definitions as written.
    EXPECT_EQ(definitions.get("/b").getString(), "$a-$a");
    EXPECT_EQ(definitions.get("/o/n").str(), "[1]");
    EXPECT_TRUE(definitions.contains("/o/k"));
    try
    {
        definitions.get("/missing");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Definition '/missing' not found");
    }
}

TEST(Definitions, NameBoundariesAndEscapes)
{
    auto definitions = make(R"({"ab": "1", "a": "2", "e": "\\$a"})");
    const std::vector<std::pair<std::string, std::string>> cases {
        {"$ab", "1"},
        {"$abc", "$abc"},
        {"$a_", "$a_"},
        {"$ab.", "1."},
        {"$a.b", "2.b"},
        {"$zz", "$zz"},
        {"$", "$"},
        {R"(\$a)", "$a"},
        {R"(\$ab1)", "$ab1"},
        {R"(\$zz)", R"(\$zz)"},
        {"$ab$a", "12"},
        // The escaped reference inside a definition loses its backslash on
        // insertion, and what is inserted is not scanned again.
        {"$e", "$a"},
    };
    for (const auto& [input, expected] : cases)
    {
        EXPECT_EQ(definitions.replace(input), expected) << input;
    }
}

// Inserted values never take part in later matches, whatever the order of
// the names.
TEST(Definitions, ReplacementDoesNotRescanInsertedValues)
{
    auto definitions = make(R"({"x": "\\$y", "y": "Y", "p": "$", "q": "r", "r": "R"})");
    EXPECT_EQ(definitions.replace("$x"), "$y");
    EXPECT_EQ(definitions.replace("$p$q"), "$r");
    EXPECT_EQ(definitions.replace("$py"), "$py");
}

// A name may end in a backslash: once the reference is replaced it escapes
// nothing after it, in replace as in construction.
TEST(Definitions, NameEndingInBackslash)
{
    auto definitions = make(R"({"x\\": "X", "y": "Y", "z": "$x\\$y", "w": "\\$x\\$y"})");
    EXPECT_EQ(definitions.replace(R"($x\$y)"), "XY");
    EXPECT_EQ(definitions.replace("$z"), "XY");
    EXPECT_EQ(definitions.replace(R"(\$x\$y)"), "$x$y");
    EXPECT_EQ(definitions.replace("$w"), "$x$y");
}

TEST(Definitions, NestingLimit)
{
    EXPECT_EQ(make(chain(256)).replace("$d0"), "end");
    EXPECT_EQ(errorOf(chain(257)).find("is nested deeper than the limit (256)") != std::string::npos, true)
        << errorOf(chain(257));
}

TEST(Definitions, SizeLimit)
{
    const std::string block(65536 - 2, 'x');
    EXPECT_EQ(make(R"({"a": ")" + block + R"(", "b": "$a.."})").replace("$b").size(), 65536u);
    EXPECT_EQ(errorOf(R"({"a": ")" + block + R"(", "b": "$a..."})"),
              "Definition 'b' expands beyond the size limit (65536 bytes)");
    EXPECT_EQ(make(R"({"a": ")" + std::string(70000, 'x') + R"("})").replace("$a").size(), 70000u);
}

TEST(Definitions, ExpansionTotal)
{
    // Construction grows by 59996 bytes, each replace by 59998: sixteen fit.
    auto definitions = make(R"({"a": ")" + std::string(30000, 'x') + R"(", "b": "$a$a"})");
    for (int i = 0; i < 16; ++i)
    {
        definitions.replace("$b");
    }
    try
    {
        definitions.replace("$b");
        FAIL() << "total not enforced";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Definitions expand beyond the total size limit (1048576 bytes)");
    }
    EXPECT_THROW(definitions.replace("$a"), std::runtime_error);
    EXPECT_EQ(definitions.replace("no references"), "no references");
}

TEST(Definitions, BuilderMakesDefinitions)
{
    defs::DefinitionsBuilder builder;
    auto definitions = builder.build(json::Json(R"({"a": "1"})"));
    EXPECT_EQ(definitions->replace("$a"), "1");
    EXPECT_THROW(builder.build(json::Json("null")), std::runtime_error);
}
} // namespace
