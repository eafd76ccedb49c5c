// Tests of the argument parsers: each form, and the any-form choice.
#include <string>

#include <gtest/gtest.h>

#include <base/json.hpp>
#include <builder/parsers/argParsers.hpp>

namespace
{
using namespace builder::builders;
using namespace builder::builders::parsers;

// One row of the tables below; parser is a key for parserNamed.
struct ArgCase
{
    std::string parser;
    std::string input;
    bool success;
    // On success the argument's text(), otherwise the failure message.
    std::string expected;
    // On success the position just after the argument, on failure the position the parser reports.
    std::size_t index;
};

// Any name not listed here, "any" among them, gives the combined parser with no terminator, so a
// misspelt key in a table selects that parser instead of failing.
ArgParser parserNamed(const std::string& name)
{
    if (name == "quoted")
    {
        return getHelperQuotedArgParser();
    }
    if (name == "ref")
    {
        return getHelperRefArgParser();
    }
    if (name == "raw")
    {
        return getHelperRawArgParser();
    }
    if (name == "json")
    {
        return getHelperJsonArgParser();
    }
    return getHelperArgParser({});
}

class ArgParsers : public ::testing::TestWithParam<ArgCase>
{
};

// Parses from position 0 and does not require the whole input to be used; the index check shows
// how much was taken.
TEST_P(ArgParsers, ReadsOneArgument)
{
    const auto& c = GetParam();
    auto result = parserNamed(c.parser)(c.input, 0);
    ASSERT_EQ(result.success(), c.success) << c.input;
    EXPECT_EQ(result.index(), c.index) << c.input;
    if (c.success)
    {
        // text() renders a value as JSON, so expected strings carry double quotes and JSON
        // escapes, while references keep their '$' form.
        EXPECT_EQ(result.value()->text(), c.expected) << c.input;
    }
    else
    {
        EXPECT_EQ(result.trace().message, c.expected) << c.input;
    }
    // The combined parser is left out because it is built from alternatives, whose failed attempts
    // may stay in the trace even when one of them succeeds.
    if (c.parser != "any")
    {
        // Leaf parsers: a success carries no message, nothing carries inner traces.
        EXPECT_EQ(static_cast<bool>(result.trace().message), !c.success);
        EXPECT_FALSE(result.trace().innerTraces);
    }
}

// The index counts both quotes, so 'a\'b' ends at 6. Only a quote or a backslash is seen escaped
// with success here; a bad escape is reported at the character after the backslash, which is the
// end of the text when nothing follows. The row with "(c)" needs the x delimiter, since its )"
// would end a plain raw literal.
INSTANTIATE_TEST_SUITE_P(
    Quoted,
    ArgParsers,
    ::testing::Values(ArgCase {"quoted", R"('a\'b')", true, R"("a'b")", 6},
                      ArgCase {"quoted", R"('a\\b' x)", true, R"("a\\b")", 6},
                      ArgCase {"quoted", "''", true, R"("")", 2},
                      ArgCase {"quoted", "'a $b, (c)'", true, R"x("a $b, (c)")x", 11},
                      ArgCase {"quoted", R"('a\nb')", false, "Invalid escape sequence", 3},
                      ArgCase {"quoted", R"('a\)", false, "Invalid escape sequence", 3},
                      ArgCase {"quoted", "'abc", false, "Missing end quote", 4},
                      ArgCase {"quoted", "abc", false, "Single quote expected", 0},
                      ArgCase {"quoted", "", false, "Single quote expected", 0}));

// A reference ends at the first character it cannot hold, such as a space or a comma, and still
// succeeds if it has read something. A bad escape is reported at the backslash itself, one earlier
// than in the quoted and raw forms. The two-byte letter is refused because bytes from 0x80 up are
// in no character class.
INSTANTIATE_TEST_SUITE_P(Reference,
                         ArgParsers,
                         ::testing::Values(ArgCase {"ref", "$a.b", true, "$a.b", 4},
                                           ArgCase {"ref", R"($a\.b)", true, R"($a\.b)", 5},
                                           ArgCase {"ref", "$_@#-.x,", true, "$_@#-.x", 7},
                                           ArgCase {"ref", "$a b", true, "$a", 2},
                                           ArgCase {"ref", R"($a\b)", false, "Invalid escape sequence", 2},
                                           ArgCase {"ref", R"($a\)", false, "Invalid escape sequence", 2},
                                           ArgCase {"ref", "$", false, "Empty reference", 0},
                                           ArgCase {"ref", "$ x", false, "Empty reference", 0},
                                           ArgCase {"ref", "$\xc3\xa9", false, "Empty reference", 0},
                                           ArgCase {"ref", "a", false, "Reference expected", 0}));

// A quote or '$' is refused as the first character, though quotes are plain text further on and
// "\$" gives a literal '$'. A space ends the argument but a tab does not. Before a ',' the result
// is null with nothing consumed, whereas empty input is a failure; the call parser relies on this
// for omitted arguments.
INSTANTIATE_TEST_SUITE_P(Raw,
                         ArgParsers,
                         ::testing::Values(ArgCase {"raw", R"(a\ b)", true, R"("a b")", 4},
                                           ArgCase {"raw", R"(\$x)", true, R"("$x")", 3},
                                           ArgCase {"raw", R"(a\,\)\\)", true, R"("a,)\\")", 7},
                                           ArgCase {"raw", "a\t(b='c\" d", true, R"("a\t(b='c\"")", 8},
                                           ArgCase {"raw", "ab)", true, R"("ab")", 2},
                                           ArgCase {"raw", ",", true, "null", 0},
                                           ArgCase {"raw", R"(a\x)", false, "Invalid escape sequence", 2},
                                           ArgCase {"raw", R"(a\)", false, "Invalid escape sequence", 2},
                                           ArgCase {"raw", "'x", false, "Invalid character", 0},
                                           ArgCase {"raw", "$x", false, "Invalid character", 0},
                                           ArgCase {"raw", "", false, "Expected argument", 0}));

// Leading white space is consumed and counted, so "  5" ends at 3, and text after the first value
// is ignored. A syntax failure is reported at the start of the argument, not where the reader gave
// up: "[1,]" fails at 0.
INSTANTIATE_TEST_SUITE_P(Json,
                         ArgParsers,
                         ::testing::Values(ArgCase {"json", "  5", true, "5", 3},
                                           ArgCase {"json", "5 x", true, "5", 1},
                                           ArgCase {"json", "[1, 2]", true, "[1,2]", 6},
                                           ArgCase {"json", R"({"k": "v"})", true, R"({"k":"v"})", 10},
                                           ArgCase {"json", "-1.5", true, "-1.5", 4},
                                           ArgCase {"json", "null,", true, "null", 4},
                                           ArgCase {"json", "", false, "Expected Json", 0},
                                           ArgCase {"json", "   ", false, "Error parsing json", 0},
                                           ArgCase {"json", R"({"a":1)", false, "Error parsing json", 0},
                                           ArgCase {"json", "[1,]", false, "Error parsing json", 0},
                                           ArgCase {"json", "abc", false, "Error parsing json", 0}));

// With no terminator the first form that fits wins even if text is left over: "12abc" gives the
// number 12 and stops at 2. Inside a call, where a separator or ')' must follow, the same text
// becomes a string.
INSTANTIATE_TEST_SUITE_P(AnyForm,
                         ArgParsers,
                         ::testing::Values(ArgCase {"any", "12abc", true, "12", 2},
                                           ArgCase {"any", "$a", true, "$a", 2},
                                           ArgCase {"any", "'5'", true, R"("5")", 3},
                                           ArgCase {"any", R"("x")", true, R"("x")", 3},
                                           ArgCase {"any", "true", true, "true", 4},
                                           ArgCase {"any", "abc", true, R"("abc")", 3}));

// An escaped dot stays inside its key, so a\.b is the single key "a.b". A leading dot adds no key,
// while a trailing one adds an empty key, giving "/a/" for "$a.".
TEST(ArgParsers, ReferencePointers)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        {"$a.b", "/a/b"}, {R"($a\.b)", "/a.b"}, {"$.a", "/a"}, {"$a.", "/a/"}, {"$.", ""}, {"$@timestamp", "/@timestamp"}};
    for (const auto& [input, pointer] : cases)
    {
        auto result = getHelperRefArgParser()(input, 0);
        ASSERT_TRUE(result.success()) << input;
        ASSERT_TRUE(result.value()->isReference());
        // The static cast checks nothing at run time, so the kind is asserted before it.
        auto reference = std::static_pointer_cast<Reference>(result.value());
        // The dot path is the written text without the '$', escapes included; unescaping shows in
        // the pointer alone.
        EXPECT_EQ(reference->dotPath(), input.substr(1));
        EXPECT_EQ(reference->jsonPath(), pointer) << input;
    }
}

// Quoting decides the type: '5' stays a string while a bare 5 is an integer. This later selects
// between the string and the number comparisons.
TEST(ArgParsers, ValueKinds)
{
    auto quoted = getHelperQuotedArgParser()("'5'", 0).popValue();
    ASSERT_TRUE(quoted->isValue());
    EXPECT_FALSE(quoted->isReference());
    EXPECT_TRUE(std::static_pointer_cast<Value>(quoted)->value().isString());

    auto number = getHelperJsonArgParser()("5", 0).popValue();
    EXPECT_TRUE(std::static_pointer_cast<Value>(number)->value().isInt());

    // The raw parser meets the ')' at once and gives null without consuming it, which is how an
    // omitted last argument is read.
    auto empty = getHelperRawArgParser()(")", 0).popValue();
    EXPECT_TRUE(std::static_pointer_cast<Value>(empty)->value().isNull());

    // Single- and double-quoted texts give the same JSON string.
    auto single = getHelperArgParser({})("'x'", 0).popValue();
    auto dbl = getHelperArgParser({})(R"("x")", 0).popValue();
    EXPECT_EQ(single->text(), dbl->text());

    EXPECT_EQ(Reference {}.dotPath(), "");
    // shared_from_this() needs an object already owned by a shared pointer, so this shows that the
    // parser hands out a properly owned argument.
    EXPECT_EQ(quoted->shared_from_this(), quoted);
}

// Helpers keep a value for the policy's life: its copy holds what it needs, not a
// default document's first chunk of 64 KiB.
TEST(ArgParsers, ValuesAreCopiedCompact)
{
    // One literal comes from the quoted parser and the other from the JSON parser, so both ways of
    // storing a value pass through value().
    for (const auto* written : {"'success'", R"({"a":[1,2,"three"]})"})
    {
        const auto value = std::static_pointer_cast<Value>(getHelperArgParser({})(written, 0).popValue())->value();
        // The bound is loose on purpose of size: 4096 bytes leave room for small allocations yet
        // lie far below a 64 KiB chunk.
        EXPECT_LT(value.TEST_poolCapacity(), 4096U) << written;
    }
    // A small pool proves nothing if content was lost, so the copied text is read back as well.
    EXPECT_EQ(std::static_pointer_cast<Value>(getHelperArgParser({})("'success'", 0).popValue())->value().getString(),
              "success");
}

TEST(ArgParsers, JsonNestingLimit)
{
    // Builds arrays nested depth deep, so a depth of 2 gives "[[]]".
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Both sides of the limit are tested: 256 open arrays pass and the 257th is refused. The
    // refusal has the same message as a syntax error, so the message cannot tell the two apart.
    EXPECT_TRUE(getHelperJsonArgParser()(nested(256), 0).success());
    auto deep = getHelperJsonArgParser()(nested(257), 0);
    ASSERT_TRUE(deep.failure());
    EXPECT_EQ(deep.trace().message, "Error parsing json");
}

// The object starts at 5 and is 8 characters long, so the index is 13: positions count from the
// start of the whole text, not from where parsing began.
TEST(ArgParsers, JsonStartsInsideTheText)
{
    auto result = getHelperJsonArgParser()("f(x, {\"a\": 1})", 5);
    ASSERT_TRUE(result.success());
    EXPECT_EQ(result.value()->text(), R"({"a":1})");
    EXPECT_EQ(result.index(), 13u);
}
} // namespace
