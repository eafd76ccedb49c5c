// Tests of the value validators: geo_point forms, IP addresses, scalar messages and arrays.
#include <gtest/gtest.h>

#include <schemf/validators.hpp>

namespace
{
std::string refusal(const schemf::ValueValidator& validator, const json::Json& value)
{
    const auto error = validator(value);
    return error ? error->message : "";
}

// Builds the string without JSON parsing, so a test can put in characters such as NUL without
// escaping them.
json::Json text(const std::string& value)
{
    json::Json document;
    document.setString(value);
    return document;
}

// These three messages are compared in full, so they must follow each change of wording in the geo
// validator. Which one appears shows which form the validator took the value for: object, string
// or array.
constexpr const char* kGeoObject =
    "Invalid geo_point object. Expected {\"lat\":<n>,\"lon\":<n>} or GeoJSON {\"type\":\"Point\",\"coordinates\":[lon,lat]}";
constexpr const char* kGeoString =
    "Invalid geo_point string. Expected \"lat,lon\", \"POINT(lon lat)\", or a valid geohash";
constexpr const char* kGeoEach =
    "Invalid geo_point array: each element must be a valid geo_point (object or string format)";

struct GeoCase
{
    // JSON text, not the bare value: a point in string form carries its own quotes inside the raw
    // literal.
    const char* json;
    const char* expected;
};

class GeoValidator : public ::testing::TestWithParam<GeoCase>
{
};
} // namespace

// The geo validator is called directly, without asArray, because it tells by itself whether an
// array is one point or a list of points.
TEST_P(GeoValidator, Forms)
{
    EXPECT_EQ(refusal(schemf::validators::getGeoValidator(), json::Json(GetParam().json)), GetParam().expected)
        << GetParam().json;
}

// The order of coordinates depends on the form: "lat,lon" in plain strings, but longitude first in
// POINT, GeoJSON and pairs. So "POINT(40.2 -95)" fails, since -95 is no latitude. Limits are
// inclusive: 90 passes, 91 does not. Integers are fine for "lat" and "lon" but not in coordinate
// arrays: [-3.5, 40.2] is a point, while [-3, 40] is read as a list whose elements are not points.
// Geohashes ignore case, cannot contain 'a', and 13 characters are too many. Unlike asArray, this
// validator refuses an empty array.
INSTANTIATE_TEST_SUITE_P(
    Table,
    GeoValidator,
    ::testing::Values(GeoCase {R"j({"lat": 40, "lon": -3})j", ""},
                      GeoCase {R"j({"lat": 90.0, "lon": -180})j", ""},
                      GeoCase {R"j({"lat": 91, "lon": 0})j", kGeoObject},
                      GeoCase {R"j({"lat": "40", "lon": -3})j", kGeoObject},
                      GeoCase {R"j({"type": "Point", "coordinates": [-3.5, 40.2]})j", ""},
                      GeoCase {R"j({"type": "Point", "coordinates": [-3, 40]})j", kGeoObject},
                      GeoCase {R"j({"type": "point", "coordinates": [-3.5, 40.2]})j", kGeoObject},
                      GeoCase {R"j({"type": "Point", "coordinates": [40.2, -3.5, 1.0]})j", kGeoObject},
                      GeoCase {R"j("40.2,-3.5")j", ""},
                      GeoCase {R"j(" 40.2, -3.5")j", ""},
                      GeoCase {R"j("40.2 ,-3.5")j", kGeoString},
                      GeoCase {R"j("91,0")j", kGeoString},
                      GeoCase {R"j("1e999,0")j", kGeoString},
                      GeoCase {R"j("POINT (-3.5 40.2)")j", ""},
                      GeoCase {R"j("point(-3.5 40.2)")j", ""},
                      GeoCase {R"j("POINT(-3.5 40.2)  ")j", ""},
                      GeoCase {R"j("POINT(-3.5 40.2 7)")j", kGeoString},
                      GeoCase {R"j("POINT(-3.5)")j", kGeoString},
                      GeoCase {R"j("POINT(40.2 -95)")j", kGeoString},
                      GeoCase {R"j("POINT(-3.5 40.2)x")j", kGeoString},
                      GeoCase {R"j("ezs42")j", ""},
                      GeoCase {R"j("EZS42")j", ""},
                      GeoCase {R"j("ezs42ezs42ezs")j", kGeoString},
                      GeoCase {R"j("ezs4a")j", kGeoString},
                      GeoCase {R"j("")j", kGeoString},
                      GeoCase {R"j([-3.5, 40.2])j", ""},
                      GeoCase {R"j([-3, 40])j", kGeoEach},
                      GeoCase {R"j([])j", "Invalid geo_point array: empty or unreadable"},
                      GeoCase {R"j([{"lat": 1, "lon": 2}, "ezs42", [-3.5, 40.2]])j", ""},
                      GeoCase {R"j([{"lat": 1, "lon": 2}, "nowhere!"])j", kGeoEach},
                      GeoCase {R"j(true)j", "Invalid geo_point: unsupported JSON type 'boolean'"},
                      GeoCase {R"j(5)j", "Invalid geo_point: unsupported JSON type 'number'"},
                      GeoCase {R"j(null)j", "Invalid geo_point: unsupported JSON type 'null'"}));

TEST(IpValidator, Addresses)
{
    const auto validator = schemf::validators::getIpValidator();
    EXPECT_EQ(refusal(validator, text("192.168.0.1")), "");
    EXPECT_EQ(refusal(validator, text("::1")), "");
    EXPECT_EQ(refusal(validator, text("fe80::1:2")), "");
    // Near misses: an octet above 255, a leading blank, a prefix length, a zone name and an empty
    // text. Only a bare address is accepted.
    for (const std::string bad : {"192.168.0.256", " 10.0.0.1", "10.0.0.1/24", "fe80::1%eth0", ""})
    {
        EXPECT_EQ(refusal(validator, text(bad)), "Invalid IP") << bad;
    }
    EXPECT_EQ(refusal(validator, text(std::string("10.0.0.1\0x", 10))), "Invalid IP");
    EXPECT_EQ(refusal(validator, json::Json("5")), "Value is not a string");
}

TEST(ScalarValidators, Messages)
{
    using namespace schemf::validators;
    EXPECT_EQ(refusal(getBoolValidator(), json::Json("1")), "Value is not a boolean");
    EXPECT_EQ(refusal(getByteValidator(), json::Json("-128")), "");
    EXPECT_EQ(refusal(getByteValidator(), json::Json("-129")), "Value not in range for byte");
    // Too big for 32 bits, so it fails as an integer before the byte range is looked at; -129
    // above does fit and gets the range message.
    EXPECT_EQ(refusal(getByteValidator(), json::Json("3000000000")), "Value is not an integer");
    EXPECT_EQ(refusal(getShortValidator(), json::Json("32768")), "Value not in range for short");
    EXPECT_EQ(refusal(getShortValidator(), json::Json("\"1\"")), "Value is not an integer");
    // One more than the largest 32-bit integer; the long case below is likewise one more than the
    // largest signed 64-bit value.
    EXPECT_EQ(refusal(getIntegerValidator(), json::Json("2147483648")), "Value is not an integer");
    EXPECT_EQ(refusal(getLongValidator(), json::Json("9223372036854775808")), "Value is not a long");
    // The largest float is about 3.4e38, so 1e39 is refused here and accepted as a double on the
    // next line.
    EXPECT_EQ(refusal(getFloatValidator(), json::Json("1e39")), "Value is not a float");
    EXPECT_EQ(refusal(getDoubleValidator(), json::Json("1e39")), "");
    // An integer literal is not taken as a double, even though it could be converted without loss.
    EXPECT_EQ(refusal(getDoubleValidator(), json::Json("1")), "Value is not a double");
    EXPECT_EQ(refusal(getStringValidator(), json::Json("{}")), "Value is not a string");
    EXPECT_EQ(refusal(getObjectValidator(), json::Json("[]")), "Value is not an object");
    EXPECT_EQ(refusal(getIncompatibleValidator(), json::Json("{}")), "Incompatible type");
}

TEST(ArrayValidator, FirstRefusalWins)
{
    const auto validator = schemf::asArray(schemf::validators::getByteValidator());
    // 1 passes and 1000 is out of range. The "x" would give "Value is not an integer", so this
    // message shows that checking stops at the first bad element.
    EXPECT_EQ(refusal(validator, json::Json("[1, 1000, \"x\"]")), "Value not in range for byte");
    EXPECT_EQ(refusal(validator, json::Json("[]")), "");
    // A value that is not an array goes to the inner validator as it is.
    EXPECT_EQ(refusal(validator, json::Json("7")), "");
    // Only one level is unpacked: the byte validator receives the inner [1] whole and finds no
    // integer.
    EXPECT_EQ(refusal(validator, json::Json("[[1]]")), "Value is not an integer");
}
