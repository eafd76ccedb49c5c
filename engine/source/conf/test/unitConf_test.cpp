// Tests of option value conversion from environment and file: integers, booleans, text,
// lists and their escapes, unset variables and type casts.
#include <optional>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include <conf/unitConf.hpp>

#include "confFixture.hpp"

using conf::OptionList;
using conf::internal::parseFileValue;
using conf::internal::UConf;
using conf::internal::UnitConfType;

namespace
{
// This name and the key below are written out in the expected messages of several tests, so a
// change here has to be made there as well.
constexpr const char* kVar = "KELTO_TEST_VALUE";
constexpr const char* kKey = "verdictd.test_value";

// The text for success is not empty, so it cannot be mistaken for an exception with an empty
// message. Exceptions not derived from std::runtime_error pass through and fail the test.
std::string errorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "<no error>";
}

// Converts the same text from the environment and from the file.
template<typename T>
struct Both
{
    // Stays empty when the conversion throws, in which case envError holds the message; after a
    // success envError is "<no error>". The file pair below works the same way.
    std::optional<T> fromEnv;
    std::string envError;
    std::optional<T> fromFile;
    std::string fileError;
};

// Runs both conversions on one text, so the tests can show where the two sources agree and where
// they differ.
template<typename T>
Both<T> convertBoth(const std::string& text)
{
    // Has to live until the environment has been read, so it is declared first in the function.
    conf::test::EnvGuard env;
    env.set(kVar, text);
    Both<T> result;
    UConf<T> unit(kVar, T {});
    // The assignment is part of the guarded call: if getEnvValue throws, nothing is assigned and
    // the optional stays empty.
    result.envError = errorOf([&] { result.fromEnv = unit.getEnvValue(); });
    result.fileError = errorOf([&] { result.fromFile = parseFileValue<T>(kKey, text); });
    return result;
}

// An empty expected value means that both sources must refuse the text. The expectation is used
// only then, and only for the file, because the environment's message does not say what was
// expected.
template<typename T>
void expectInteger(const std::string& text, std::optional<T> expected, const std::string& expectation)
{
    SCOPED_TRACE(text);
    const auto got = convertBoth<T>(text);
    if (expected)
    {
        EXPECT_EQ(got.fromEnv, expected);
        EXPECT_EQ(got.fromFile, expected);
        return;
    }
    EXPECT_EQ(got.envError,
              "Invalid number value for environment variable 'KELTO_TEST_VALUE' (value: '" + text + "').");
    EXPECT_EQ(got.fileError,
              "Invalid configuration type for key 'verdictd.test_value'. Expected " + expectation + ", got '" + text
                  + "'.");
}
} // namespace

// The whole text must be a plain decimal number: surrounding spaces, a plus sign, hexadecimal,
// exponents and fractions are refused, and so is the first number past either limit.
TEST(UnitConversion, SignedIntegersAreWholeTextDecimalWithinTheType)
{
    const std::string expectation = "an integer from -2147483648 to 2147483647";
    // "010" is 10 and not octal 8. The smallest int is written as -2147483647 - 1 because the
    // minus sign is applied after the literal is read, and 2147483648 does not fit an int.
    const std::vector<std::pair<std::string, std::optional<int>>> cases {
        {"0", 0},
        {"42", 42},
        {"010", 10},
        {"-0", 0},
        {"-17", -17},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x1F", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"--1", std::nullopt},
        {"1-", std::nullopt},
        {"debug", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
    {
        expectInteger<int>(text, expected, expectation);
    }
}

TEST(UnitConversion, LongAndUnsignedLongUseTheirOwnLimits)
{
    const std::string longText = "an integer from -9223372036854775808 to 9223372036854775807";
    expectInteger<int64_t>("9223372036854775807", INT64_MAX, longText);
    expectInteger<int64_t>("-9223372036854775808", INT64_MIN, longText);
    expectInteger<int64_t>("9223372036854775808", std::nullopt, longText);
    expectInteger<int64_t>("-5", -5, longText);

    const std::string unsignedText = "an integer from 0 to 18446744073709551615";
    expectInteger<uint64_t>("18446744073709551615", UINT64_MAX, unsignedText);
    // Larger than 32 bits can hold, so it shows that the full width is kept and not cut off.
    expectInteger<uint64_t>("21474836480", 21474836480ULL, unsignedText);
    expectInteger<uint64_t>("18446744073709551616", std::nullopt, unsignedText);
    expectInteger<uint64_t>("-1", std::nullopt, unsignedText);
    // Refused although its value would be zero: for unsigned types the minus sign itself is not
    // accepted, while int reads "-0" as 0.
    expectInteger<uint64_t>("-0", std::nullopt, unsignedText);
    expectInteger<uint64_t>("+1", std::nullopt, unsignedText);
}

// Only the two words count, in whatever case; numbers, other common words and padded text are
// refused.
TEST(UnitConversion, BooleansAreTrueOrFalseInAnyCase)
{
    const std::vector<std::pair<std::string, std::optional<bool>>> cases {
        {"true", true},
        {"TRUE", true},
        {"tRuE", true},
        {"false", false},
        {"False", false},
        {"1", std::nullopt},
        {"0", std::nullopt},
        {"yes", std::nullopt},
        {"on", std::nullopt},
        {"", std::nullopt},
        {" true", std::nullopt},
        {"true ", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        const auto got = convertBoth<bool>(text);
        if (expected)
        {
            EXPECT_EQ(got.fromEnv, expected);
            EXPECT_EQ(got.fromFile, expected);
            continue;
        }
        EXPECT_EQ(got.envError,
                  "Invalid boolean value for environment variable 'KELTO_TEST_VALUE' (value: '" + text + "').");
        // Unlike the environment's message, this one holds neither the key nor the text, so one
        // fixed string serves all refused cases.
        EXPECT_EQ(got.fileError, "Expected 'true' or 'false' (case insensitive)");
    }
}

// Spaces, commas and brackets have a meaning for lists but none for plain text. An empty text is a
// value too, not a missing one.
TEST(UnitConversion, TextIsTakenUnchanged)
{
    for (const std::string text : {"", " padded ", "a,b", "[x]"})
    {
        const auto got = convertBoth<std::string>(text);
        EXPECT_EQ(got.fromEnv, text);
        EXPECT_EQ(got.fromFile, text);
    }
}

TEST(UnitConversion, ListsSplitAtUnescapedCommasAndTrimOnlyFileItems)
{
    // Two expected lists are needed because the file trims spaces and tabs around items and the
    // environment keeps them.
    struct Case
    {
        std::string text;
        OptionList fromEnv;
        OptionList fromFile;
    };
    // An empty text is one empty item, not an empty list, and a trailing comma adds an empty item.
    // A backslash before a comma keeps the comma in the item, two backslashes give one and the
    // comma then splits, and a backslash before another character stays as it is. A bracket on one
    // side only is ordinary text.
    const std::vector<Case> cases {
        {"a,b", {"a", "b"}, {"a", "b"}},
        {"", {""}, {""}},
        {"x, y", {"x", " y"}, {"x", "y"}},
        {" a ,\tb ", {" a ", "\tb "}, {"a", "b"}},
        {"a,,b", {"a", "", "b"}, {"a", "", "b"}},
        {"a,", {"a", ""}, {"a", ""}},
        {R"(a\,b)", {"a,b"}, {"a,b"}},
        {R"(a\\,b)", {"a\\", "b"}, {"a\\", "b"}},
        {R"(a\b)", {R"(a\b)"}, {R"(a\b)"}},
        {"[a", {"[a"}, {"[a"}},
        {"a]", {"a]"}, {"a]"}},
        {"https://one:9200,https://two:9200", {"https://one:9200", "https://two:9200"},
         {"https://one:9200", "https://two:9200"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto got = convertBoth<OptionList>(c.text);
        EXPECT_EQ(got.fromEnv, c.fromEnv);
        EXPECT_EQ(got.fromFile, c.fromFile);
    }
}

// The refusal needs an opening bracket at the start and a closing one at the end, and then applies
// even with nothing between them.
TEST(UnitConversion, ListsInBracketsAreRefusedFromEitherSource)
{
    for (const std::string text : {"[a,b]", "[]"})
    {
        const auto got = convertBoth<OptionList>(text);
        EXPECT_EQ(got.envError,
                  "Invalid value for environment variable 'KELTO_TEST_VALUE': bracket notation '[...]' is not allowed "
                  "(value: '"
                      + text + "').");
        EXPECT_EQ(got.fileError,
                  "Invalid value for key 'verdictd.test_value': bracket notation '[...]' is not allowed (value: '"
                      + text + "').");
    }
}

TEST(UnitConf, UnsetVariableGivesNoValueAndEmptyCountsAsSet)
{
    conf::test::EnvGuard env;
    env.unset(kVar);
    UConf<std::string> text(kVar, "fallback");
    UConf<OptionList> list(kVar, {"x"});
    // The default is not filled in here; a caller has to tell an unset variable from a set one and
    // fetch the default itself.
    EXPECT_EQ(text.getEnvValue(), std::nullopt);
    EXPECT_EQ(text.getDefaultValue(), "fallback");

    env.set(kVar, "");
    // The unit was built before the variable was set, so the variable is read at each call and not
    // once in the constructor.
    EXPECT_EQ(text.getEnvValue(), std::string());
    EXPECT_EQ(list.getEnvValue(), OptionList {""});
}

// The three integer types share one kind, so the kind alone does not tell which type to cast to.
// The cast itself goes by the exact type.
TEST(UnitConf, KindsAndCasts)
{
    auto unit = std::make_shared<UConf<uint64_t>>(kVar, 7);
    EXPECT_EQ(unit->getType(), UnitConfType::INTEGER);
    EXPECT_EQ(UConf<int>(kVar, 0).getType(), UnitConfType::INTEGER);
    EXPECT_EQ(UConf<int64_t>(kVar, 0).getType(), UnitConfType::INTEGER);
    EXPECT_EQ(UConf<bool>(kVar, false).getType(), UnitConfType::BOOL);
    EXPECT_EQ(UConf<std::string>(kVar, "").getType(), UnitConfType::STRING);
    EXPECT_EQ(UConf<OptionList>(kVar, {}).getType(), UnitConfType::STRING_LIST);
    EXPECT_EQ(unit->getEnvName(), kVar);

    std::shared_ptr<conf::internal::BaseUnitConf> base = unit;
    auto typed = base->as<uint64_t>();
    // The cast gives the same object under its real type, not a copy.
    EXPECT_EQ(typed.get(), unit.get());
    EXPECT_EQ(typed->getDefaultValue(), 7u);
    try
    {
        // Both types are of kind INTEGER, yet uint64_t must not be read as int64_t.
        base->as<int64_t>();
        FAIL() << "cast to another value type accepted";
    }
    catch (const std::logic_error& e)
    {
        // The type's name differs between compilers, so it is taken from typeid and not written
        // out.
        EXPECT_EQ(std::string(e.what()),
                  std::string("Cannot cast the unit config to '") + typeid(UConf<int64_t>).name()
                      + "', the type is not supported.");
    }
}

// Refused in the constructor with a std::invalid_argument, a mistake in the program and not in the
// configuration, so errorOf would not catch it.
TEST(UnitConf, EmptyVariableNameIsRefused)
{
    try
    {
        UConf<int> unit("", 0);
        FAIL() << "empty name accepted";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "The environment variable name cannot be empty.");
    }
}

// These texts end up inside the messages an operator sees, after "Expected", so a change in
// wording also breaks the message checks of the other tests.
TEST(UnitConf, ExpectationTexts)
{
    using conf::internal::expectedText;
    EXPECT_EQ(expectedText<int>(), "an integer from -2147483648 to 2147483647");
    EXPECT_EQ(expectedText<int64_t>(), "an integer from -9223372036854775808 to 9223372036854775807");
    EXPECT_EQ(expectedText<uint64_t>(), "an integer from 0 to 18446744073709551615");
    EXPECT_EQ(expectedText<bool>(), "'true' or 'false'");
    EXPECT_EQ(expectedText<std::string>(), "a string");
    EXPECT_EQ(expectedText<OptionList>(), "a comma-separated list without brackets");
}
