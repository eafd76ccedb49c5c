// Tests of decode_hex, hex_to_int and sha1.
#include <gtest/gtest.h>

#include "builders/helpers/hexHash.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

namespace
{
// The value goes in as raw JSON, so callers bring their own quotes: "1A" with its quotes gives
// {"h": "1A"}, and an array stays an array. Doubled braces are literal braces to fmt.
std::string field(const char* value)
{
    return fmt::format(R"({{"h": {}}})", value);
}

// One call per event: a string field h holding the text (JSON-escaped).
void expectOnField(const MapBuilder& builder,
                   const OpArgs& args,
                   const std::vector<std::pair<const char*, const char*>>& cases,
                   const char* trace)
{
    // Success is fixed to true and one trace serves the whole list, so cases that fail, with
    // messages of their own, go through runCases instead.
    for (const auto& [value, payload] : cases)
    {
        const auto event = field(value);
        expectOutcome(map(builder, args, event.c_str()), true, payload, trace);
    }
}
} // namespace

// Without a second argument decoding is strict. Digits may be of either case, and each pair gives
// one byte: 48 65 6c 6c 6f becomes Hello.
TEST(DecodeHexHelper, RawMode)
{
    expectOnField(opBuilderHelperStringFromHexa,
                  {ref("h")},
                  {{R"("48656c6c6f")", R"("Hello")"}, {R"("48656C6C6F")", R"("Hello")"}, {R"("")", R"("")"}},
                  "[op] -> Success");
    // "486" leaves its last byte incomplete. "4G" has an even length, but G is no digit. "C3A9" is
    // well-formed hex, yet both bytes are above 7F, so this mode refuses what the quoted mode
    // decodes.
    runCases(opBuilderHelperStringFromHexa,
             {
                 {{ref("h")},
                  R"({"h": "486"})",
                  false,
                  "null",
                  "[op] -> Failure: Hexa string has not an even quantity of digits"},
                 {{ref("h")},
                  R"({"h": "4G"})",
                  false,
                  "null",
                  "[op] -> Failure: Hexa string has a non hexadecimal digit or a non ASCII byte"},
                 {{ref("h")},
                  R"({"h": "C3A9"})",
                  false,
                  "null",
                  "[op] -> Failure: Hexa string has a non hexadecimal digit or a non ASCII byte"},
                 {{ref("h")}, R"({"h": 5})", false, "null", "[op] -> Failure: Parameter 'h' type is not string"},
                 {{ref("h")}, R"({})", false, "null", "[op] -> Failure: Parameter 'h' reference not found"},
             });
}

// In this mode a string that can't be decoded is kept and still counts as success. Uppercase pairs
// decode, lowercase ones don't. C3A9 is UTF-8 for U+00E9, while C0AF is an overlong sequence,
// which UTF-8 forbids, so it stays text. A surrounding pair of quotes is dropped, a lone quote is
// kept. Arrays are handled per element, and elements such as x and 5 pass through.
TEST(DecodeHexHelper, QuotedMode)
{
    const OpArgs args {ref("h"), text("quoted")};
    expectOnField(opBuilderHelperStringFromHexa,
                  args,
                  {
                      {R"("48656C6C6F")", R"("Hello")"},
                      {R"("48656c6c6f")", R"("48656c6c6f")"},
                      {R"("\"abc\"")", R"("abc")"},
                      {R"("\"")", R"("\"")"},
                      {R"("C3A9")", R"("\u00e9")"},
                      {R"("C0AF")", R"("C0AF")"},
                      {R"("A")", R"("A")"},
                      {R"("")", R"("")"},
                      {R"(["48690A", "x", 5])", R"(["Hi\n", "x", 5])"},
                  },
                  "[op] -> Success");
    // A number passes through as an array element, but as the field itself it is a failure.
    runCases(opBuilderHelperStringFromHexa,
             {{args, R"({"h": 5})", false, "null", "[op] -> Failure: Parameter 'h' type is neither string nor array"}});
}

TEST(DecodeHexHelper, Refusals)
{
    // The message prints the argument as JSON: the text raw keeps its double quotes, the number 1
    // below has none.
    expectRefusal(
        opBuilderHelperStringFromHexa, {ref("h"), text("raw")}, R"(Expected the mode 'quoted' but got '"raw"')");
    expectRefusal(opBuilderHelperStringFromHexa, {ref("h"), val("1")}, "Expected the mode 'quoted' but got '1'");
    expectRefusal(opBuilderHelperStringFromHexa, {ref("h"), ref("quoted")}, "Expected argument 2 to be a value");
    expectRefusal(opBuilderHelperStringFromHexa, {text("h")}, "Expected argument 1 to be a reference");
    expectRefusal(opBuilderHelperStringFromHexa, {}, "Expected between 1 and 2 arguments, got 0");
    expectRefusal(opBuilderHelperStringFromHexa,
                  {ref("num")},
                  "Expected 'string' reference but got reference 'num' of type 'number'");
}

TEST(HexToIntHelper, ReadsBase16)
{
    // Sign, 0x prefix and leading space are optional. The last two values are the limits of a
    // signed 64-bit integer, 2^63 - 1 and -2^63.
    expectOnField(opBuilderHelperHexToNumber,
                  {ref("h")},
                  {
                      {R"("1A")", "26"},
                      {R"("0x1A")", "26"},
                      {R"("0X1a")", "26"},
                      {R"("+1a")", "26"},
                      {R"("-1A")", "-26"},
                      {R"(" 1a")", "26"},
                      {R"("7FFFFFFFFFFFFFFF")", "9223372036854775807"},
                      {R"("-8000000000000000")", "-9223372036854775808"},
                  },
                  "[op] -> Success");
    // 8000000000000000 is 2^63, one above the largest result. A trailing space is refused although
    // a leading one is accepted, and a sign must come before the prefix, not after it.
    for (const auto* bad : {"8000000000000000", "1A ", "", "zz", "0x", "--1", "0x-1"})
    {
        const auto event = fmt::format(R"({{"h": "{}"}})", bad);
        const auto trace = fmt::format("[op] -> Failure: String '{}' is not a hexadecimal value", bad);
        expectOutcome(map(opBuilderHelperHexToNumber, {ref("h")}, event.c_str()), false, "null", trace);
    }
    runCases(opBuilderHelperHexToNumber,
             {
                 {{ref("h")}, R"({"h": 26})", false, "null", "[op] -> Failure: Parameter 'h' type is not string"},
                 {{ref("h")}, R"({})", false, "null", "[op] -> Failure: Parameter 'h' reference not found"},
             });
    expectRefusal(opBuilderHelperHexToNumber, {ref("h"), ref("i")}, "Expected 1 arguments, got 2");
    expectRefusal(opBuilderHelperHexToNumber, {text("h")}, "Expected argument 1 to be a reference");
}

TEST(Sha1Helper, HashesTheFieldBytes)
{
    // The digest is 40 lowercase hex digits. A number is refused, not hashed as its text, and
    // these traces have no brackets around the operation name.
    runCases(
        opBuilderHelperHashSHA1,
        {
            {{ref("h")}, R"({"h": ""})", true, R"("da39a3ee5e6b4b0d3255bfef95601890afd80709")", "op -> Success"},
            {{ref("h")}, R"({"h": "abc"})", true, R"("a9993e364706816aba3e25717850c26c9cd0d89d")", "op -> Success"},
            {{ref("h")}, R"({"h": 1})", false, "null", "op -> Reference 'h' is not a string"},
            {{ref("h")}, R"({})", false, "null", "op -> Reference 'h' not found"},
        });
    expectRefusal(opBuilderHelperHashSHA1, {val(R"("abc")")}, "Expected argument 1 to be a reference");
    expectRefusal(opBuilderHelperHashSHA1, {}, "Expected 1 arguments, got 0");
    // The schema type of flag is enough to refuse the call at build time, before an event is seen.
    expectRefusal(opBuilderHelperHashSHA1,
                  {ref("flag")},
                  "Expected 'string' reference but got reference 'flag' of type 'boolean'");
}
