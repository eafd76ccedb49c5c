// Tests of the numeric parsers for every schema number type: forms, ranges,
// conversion without a target and refused options.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include <hlp/parsers/numeric.hpp>

#include "runParser.hpp"

using namespace hlp::parsers;
using namespace hlptest;

namespace
{
const std::map<std::string, hlp::ParserBuilder> FACTORIES = {
    {"byte", getNumericParser<std::int8_t>},
    {"short", getNumericParser<std::int16_t>},
    {"integer", getNumericParser<std::int32_t>},
    {"long", getNumericParser<std::int64_t>},
    {"unsigned_long", getNumericParser<std::uint64_t>},
    {"float", getNumericParser<float>},
    {"half_float", getNumericParser<utils::HalfFloat>},
    {"double", getNumericParser<double>},
    {"scaled_float", getNumericParser<double>},
};

Run parse(const std::string& type, std::string_view input, bool withDetail = true, std::string target = "/f")
{
    return run(FACTORIES.at(type)(params({}, {}, std::move(target))), input, withDetail);
}

const Run OUT_OF_RANGE = matched("", "error: Number is out of range");
const Run NOT_A_NUMBER = matched("", "error: Expected a number");
} // namespace

TEST(NumericTest, Parse)
{
    const struct
    {
        std::string type;
        std::string_view input;
        hlptest::Run expected;
    } cases[] = {
        {"integer", "42abc", matched("abc", R"({"f":42})")},
        {"integer", "12.75", matched("", R"({"f":12})")},
        {"integer", "-12.75", matched("", R"({"f":-12})")},
        {"integer", "007", matched("", R"({"f":7})")},
        {"double", "1.5.3", matched(".3", R"({"f":1.5})")},
        {"long", "1e5", matched("e5", R"({"f":1})")},
        {"double", "1e5", matched("", R"({"f":100000.0})")},
        {"double", "1E+5", matched("", R"({"f":100000.0})")},
        {"double", "1e", matched("e", R"({"f":1.0})")},
        {"double", "1e+", matched("e+", R"({"f":1.0})")},
        {"scaled_float", "2.5", matched("", R"({"f":2.5})")},
        {"byte", "127", matched("", R"({"f":127})")},
        {"byte", "-128", matched("", R"({"f":-128})")},
        {"byte", "128", OUT_OF_RANGE},
        {"short", "32768", OUT_OF_RANGE},
        {"short", "-32768", matched("", R"({"f":-32768})")},
        {"integer", "2147483648", OUT_OF_RANGE},
        {"long", "9223372036854775808", OUT_OF_RANGE},
        {"long", "-9223372036854775808", matched("", R"({"f":-9223372036854775808})")},
        {"unsigned_long", "18446744073709551615", matched("", R"({"f":18446744073709551615})")},
        {"unsigned_long", "18446744073709551616", OUT_OF_RANGE},
        {"unsigned_long", "-1", NOT_A_NUMBER},
        {"unsigned_long", "-0", NOT_A_NUMBER},
        // The most digits each type always holds, and one more.
        {"byte", "-99x", matched("x", R"({"f":-99})")},
        {"byte", "100", matched("", R"({"f":100})")},
        {"short", "9999", matched("", R"({"f":9999})")},
        {"short", "-10000", matched("", R"({"f":-10000})")},
        {"integer", "999999999", matched("", R"({"f":999999999})")},
        {"integer", "2147483647", matched("", R"({"f":2147483647})")},
        {"integer", "-0", matched("", R"({"f":0})")},
        {"long", "-999999999999999999.5", matched("", R"({"f":-999999999999999999})")},
        {"long", "9223372036854775807", matched("", R"({"f":9223372036854775807})")},
        {"long", "0000000000000000000000042", matched("", R"({"f":42})")},
        // Plain digits, summed as the scan counted them where the type holds that many.
        {"byte", "99]", matched("]", R"({"f":99})")},
        {"long", "999999999999999999 ", matched(" ", R"({"f":999999999999999999})")},
        {"long", "1234567890123456789", matched("", R"({"f":1234567890123456789})")},
        {"unsigned_long", "123456789012345678", matched("", R"({"f":123456789012345678})")},
        {"double", "42", matched("", R"({"f":42.0})")},
        {"unsigned_long", "9999999999999999999", matched("", R"({"f":9999999999999999999})")},
        {"unsigned_long", "10000000000000000000", matched("", R"({"f":10000000000000000000})")},
        {"half_float", "65504", matched("", R"({"f":65504.0})")},
        {"half_float", "-65504", matched("", R"({"f":-65504.0})")},
        {"half_float", "65505", OUT_OF_RANGE},
        {"half_float", "65504.1", OUT_OF_RANGE},
        {"float", "3.5e38", OUT_OF_RANGE},
        {"float", "1e-50", OUT_OF_RANGE},
        {"float", "3.4e38", matched("", R"({"f":3.3999999521443644e38})")},
        {"float", "1e-45", matched("", R"({"f":1.401298464324817e-45})")},
        {"double", "1e309", OUT_OF_RANGE},
        {"double", "-1e309", OUT_OF_RANGE},
        {"double", "1e-400", OUT_OF_RANGE},
        {"double", "0.0000e-400", matched("", R"({"f":0.0})")},
        {"double", "0e-400", matched("", R"({"f":0.0})")},
        {"double", "4.9e-324", matched("", R"({"f":5e-324})")},
        {"float", "0.1", matched("", R"({"f":0.10000000149011612})")},
        {"half_float", "0.1", matched("", R"({"f":0.10000000149011612})")},
        {"double", "0.1", matched("", R"({"f":0.1})")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type + " " + std::string(c.input));
        EXPECT_EQ(parse(c.type, c.input), c.expected);
    }
}

TEST(NumericTest, EveryMemberSharesTheSyntax)
{
    for (const auto& [type, factory] : FACTORIES)
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(parse(type, "+5"), failed("+5"));
        EXPECT_EQ(parse(type, ".5"), failed(".5"));
        EXPECT_EQ(parse(type, "-"), failed(""));
        EXPECT_EQ(parse(type, "-x"), failed("x"));
        EXPECT_EQ(parse(type, " 5"), failed(" 5"));
        EXPECT_EQ(parse(type, "inf"), failed("inf"));
        const bool integer = type == "byte" || type == "short" || type == "integer" || type == "long"
                             || type == "unsigned_long";
        EXPECT_EQ(parse(type, "5."), matched("", integer ? R"({"f":5})" : R"({"f":5.0})"));
    }
}

TEST(NumericTest, ConvertsAndChecksWithoutTarget)
{
    EXPECT_EQ(parse("byte", "300", true, ""), OUT_OF_RANGE);
    EXPECT_EQ(parse("byte", "100", true, ""), matched("", "null"));
    EXPECT_EQ(parse("double", "1e309", false), matched("", "error: "));
    EXPECT_EQ(parse("unsigned_long", "-1", false), matched("", "error: "));
}

TEST(NumericTest, FactoryRefusesOptions)
{
    for (const auto& [type, factory] : FACTORIES)
    {
        SCOPED_TRACE(type);
        // Named anew: clang 14 captures no structured binding.
        expectRefused([&factory = factory] { factory(params({""})); }, "numeric parser doesn't accept parameters");
        EXPECT_NO_THROW(factory(params({}, {" "})));
    }
}
