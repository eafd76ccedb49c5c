// Tests of the IANA protocol and syslog priority helpers.
#include <gtest/gtest.h>

#include "builders/helpers/protocolCodes.hpp"
#include "helperFixture.hpp"

using namespace helpertest;

namespace
{
// Values of the field f (JSON texts) and the payload, null for a failure with the given trace.
void expectCodes(const MapBuilder& builder,
                 const std::vector<std::pair<const char*, const char*>>& cases,
                 const std::string& failureTrace)
{
    for (const auto& [value, payload] : cases)
    {
        // Doubled braces print as single ones. The value is inserted as JSON text, so 6 gives
        // {"f": 6} and "6" with its quotes gives {"f": "6"}.
        const auto event = fmt::format(R"({{"f": {}}})", value);
        // The expected payload also serves as the success flag. It is made a string first, because
        // comparing two char pointers would compare addresses and not text.
        const bool success = std::string(payload) != "null";
        // Successful cases share one fixed trace, so lists made up of successes pass an empty
        // failure trace that is not used.
        expectOutcome(
            map(builder, {ref("f")}, event.c_str()), success, payload, success ? "[op] -> Success" : failureTrace);
    }
}
} // namespace

TEST(IanaProtocolHelpers, NumberToName)
{
    // Digits in a string are read as a number: "006" is 6 and "-0" is 0, which has the name
    // hopopt.
    expectCodes(opBuilderHelperIanaProtocolNumberToName,
                {{"6", R"("tcp")"}, {R"("6")", R"("tcp")"}, {R"("006")", R"("tcp")"}, {R"("-0")", R"("hopopt")"}},
                "");
    // A plus sign, a space or an empty string is not accepted as a number, and 256 and -1 lie just
    // outside the range.
    expectCodes(opBuilderHelperIanaProtocolNumberToName,
                {{R"("+6")", "null"}, {R"("6 ")", "null"}, {"256", "null"}, {"-1", "null"}, {R"("")", "null"}},
                "op -> Protocol number must be an integer in [0,255]");
    // 6.0 is refused for its type and not for its range: a number with a fraction part is not
    // taken as an integer.
    expectCodes(opBuilderHelperIanaProtocolNumberToName,
                {{"6.0", "null"}, {"true", "null"}},
                "op -> Reference 'f' is missing or not a number/string");
    // 200 passes the range check but has no name, which gives a different trace from a number that
    // is out of range.
    expectCodes(opBuilderHelperIanaProtocolNumberToName,
                {{"200", "null"}},
                "[op] -> Failure: Unknown/unassigned IANA protocol number '200'");
    expectRefusal(opBuilderHelperIanaProtocolNumberToName,
                  {ref("flag")},
                  "Expected 'number|string' reference but got reference 'flag' of type 'boolean'");
}

TEST(IanaProtocolHelpers, NameToNumber)
{
    // Case is ignored, and spaces or underscores between words are accepted. Several spellings can
    // lead to one number, as the two for 58 show. The result is a string, not a JSON number.
    expectCodes(opBuilderHelperIanaProtocolNameToNumber,
                {{R"("TCP")", R"("6")"},
                 {R"("ipv6_icmp")", R"("58")"},
                 {R"("ICMPv6")", R"("58")"},
                 {R"("UDP Lite")", R"("136")"},
                 {R"("ip in ip")", R"("94")"},
                 {R"("Mobility Header")", R"("135")"}},
                "");
    // Spaces inside a name are accepted, but a leading one is not trimmed; the trace quotes it as
    // given.
    expectCodes(opBuilderHelperIanaProtocolNameToNumber,
                {{R"(" tcp")", "null"}},
                "[op] -> Failure: Unknown IANA protocol name ' tcp'");
    // This direction takes strings alone, while the number helper above takes both kinds.
    expectCodes(
        opBuilderHelperIanaProtocolNameToNumber, {{"6", "null"}}, "op -> Reference 'f' is missing or not a string");
    expectRefusal(opBuilderHelperIanaProtocolNameToNumber,
                  {ref("num")},
                  "Expected 'string' reference but got reference 'num' of type 'number'");
    expectRefusal(opBuilderHelperIanaProtocolNameToNumber, {ref("a"), ref("b")}, "Expected 1 arguments, got 2");
    expectRefusal(opBuilderHelperIanaProtocolNameToNumber, {val("1")}, "Expected argument 1 to be a reference");
}

TEST(SyslogHelpers, FacilityAndSeverity)
{
    // A priority is facility * 8 + severity. 165 / 8 gives facility 20, and 191 / 8 gives 23, the
    // highest one.
    expectCodes(opBuilderHelperSyslogExtractFacility,
                {{"0", R"({"code": 0, "name": "kernel"})"},
                 {"191", R"({"code": 23, "name": "local7"})"},
                 {"165", R"({"code": 20, "name": "local4"})"}},
                "");
    // The severity is the remainder: 165 - 20 * 8 = 5 and 191 - 23 * 8 = 7.
    expectCodes(opBuilderHelperSyslogExtractSeverity,
                {{"165", R"({"code": 5, "name": "notice"})"}, {"191", R"({"code": 7, "name": "debug"})"}},
                "");
    // 192 is 24 * 8, the first value past facility 23 with severity 7.
    expectCodes(opBuilderHelperSyslogExtractSeverity,
                {{"192", "null"}, {"-1", "null"}},
                "[op] -> Failure: 'priority' out of range (expected 0-191)");
    // Digits in a string are not converted here, unlike in the protocol number helper, and the
    // trace is that of a reference not found.
    expectCodes(opBuilderHelperSyslogExtractFacility,
                {{R"("34")", "null"}},
                "[op] -> Failure: Parameter 'f' reference not found");
    expectRefusal(opBuilderHelperSyslogExtractFacility,
                  {ref("str")},
                  "Expected 'number' reference but got reference 'str' of type 'string'");
}
