// Validates geo_point values: lat/lon objects, GeoJSON points, coordinate pairs,
// "lat,lon", WKT points, geohashes and arrays of them.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <schemf/validators.hpp>

namespace schemf::validators
{
namespace
{
// Accepts a point in several notations and reduces each to the same two range checks.
// checkGeoPoint branches on the JSON type, and arrays are tried as one coordinate pair before
// being read as a list of points. The order of the numbers depends on the notation: arrays,
// GeoJSON and WKT put the longitude first, the comma text puts the latitude first. The geohash
// letters leave out a, i, l and o.
constexpr std::string_view kGeohashAlphabet = "0123456789bcdefghjkmnpqrstuvwxyz";

bool validLatitude(double lat)
{
    // Both ends are valid. A NaN fails every comparison, so "nan" text that converts as a number
    // is still refused here.
    return lat >= -90.0 && lat <= 90.0;
}

bool validLongitude(double lon)
{
    return lon >= -180.0 && lon <= 180.0;
}

// [lon, lat], both held as doubles.
bool isCoordinatePair(const json::Json& value, std::string_view path)
{
    // An empty path means the value itself, so the members are then read at "/0" and "/1".
    const std::string base(path);
    // The type tests come first so that the optionals dereferenced below hold a value.
    if (!value.isArray(base) || value.size(base) != 2 || !value.isDouble(base + "/0") || !value.isDouble(base + "/1"))
    {
        return false;
    }
    return validLongitude(*value.getDouble(base + "/0")) && validLatitude(*value.getDouble(base + "/1"));
}

bool isLatLonObject(const json::Json& value)
{
    if (!value.isNumber("/lat") || !value.isNumber("/lon"))
    {
        return false;
    }
    return validLatitude(*value.getNumberAsDouble("/lat")) && validLongitude(*value.getNumberAsDouble("/lon"));
}

bool isGeoJsonObject(const json::Json& value)
{
    return value.equalsString("/type", "Point") && isCoordinatePair(value, "/coordinates");
}

bool isPointObject(const json::Json& value)
{
    return isLatLonObject(value) || isGeoJsonObject(value);
}

// The whole text converted by strtod, without overflow or underflow.
bool readWhole(const std::string& text, double& out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old value would make a good
    // number fail.
    errno = 0;
    out = std::strtod(begin, &end);
    // The first test refuses text with no number, the second refuses trailing characters. Leading
    // white space is skipped by strtod, so "41.3, 2.5" passes while "41.3 ,2.5" does not.
    return end != begin && *end == '\0' && errno == 0;
}

bool isLatCommaLon(std::string_view text)
{
    const auto comma = text.find(',');
    if (comma == std::string_view::npos)
    {
        return false;
    }
    double lat = 0;
    double lon = 0;
    return readWhole(std::string(text.substr(0, comma)), lat) && readWhole(std::string(text.substr(comma + 1)), lon)
           && validLatitude(lat) && validLongitude(lon);
}

bool isSpace(char c)
{
    // The cast is needed because isspace is undefined for negative values, which a plain char may
    // hold for non-ASCII bytes.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Splits at white space; true when exactly two decimal numbers are found.
bool readTwoNumbers(std::string_view text, double& first, double& second)
{
    double* targets[] = {&first, &second};
    size_t count = 0;
    size_t pos = 0;
    while (true)
    {
        while (pos < text.size() && isSpace(text[pos]))
        {
            ++pos;
        }
        if (pos == text.size())
        {
            return count == 2;
        }
        auto end = pos;
        while (end < text.size() && !isSpace(text[end]))
        {
            ++end;
        }
        // A third word ends the read here, before targets would be indexed past its two entries.
        if (count == 2)
        {
            return false;
        }
        const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, *targets[count]);
        // from_chars may stop early, so "12abc" converts 12 and is refused by the pointer test. It
        // also takes no leading plus sign.
        if (ec != std::errc {} || ptr != text.data() + end)
        {
            return false;
        }
        ++count;
        pos = end;
    }
}

bool isWktPoint(std::string_view original)
{
    std::string text(original);
    // Makes the keyword match in any case, so "Point(2.5 41.3)" is accepted.
    for (auto& c : text)
    {
        if (c >= 'a' && c <= 'z')
        {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    const auto open = text.find('(');
    const auto close = text.find(')');
    if (open == std::string::npos || close == std::string::npos || open > close)
    {
        return false;
    }
    auto head = std::string_view(text).substr(0, open);
    while (!head.empty() && head.back() == ' ')
    {
        head.remove_suffix(1);
    }
    // Only spaces may stand between the keyword and the bracket or after the closing one; a space
    // before the keyword is refused.
    if (head != "POINT" || text.find_first_not_of(' ', close + 1) != std::string::npos)
    {
        return false;
    }
    double lon = 0;
    double lat = 0;
    // For "POINT (2.5 41.3)" open is 6 and close is 15, so the 8 characters from position 7 are
    // read.
    return readTwoNumbers(std::string_view(text).substr(open + 1, close - open - 1), lon, lat) && validLongitude(lon)
           && validLatitude(lat);
}

bool isGeohash(std::string_view text)
{
    if (text.empty() || text.size() > 12)
    {
        return false;
    }
    for (char c : text)
    {
        // Upper-case letters are folded first, as the alphabet holds lower case only.
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (kGeohashAlphabet.find(lower) == std::string_view::npos)
        {
            return false;
        }
    }
    return true;
}

bool isPointString(std::string_view text)
{
    return isLatCommaLon(text) || isWktPoint(text) || isGeohash(text);
}

bool isArrayElement(const json::Json& element)
{
    if (element.isObject())
    {
        return isPointObject(element);
    }
    if (element.isArray())
    {
        // An inner array can only be one [lon, lat] pair; lists of points don't nest further.
        return isCoordinatePair(element, "");
    }
    // Numbers, booleans and null give no string and so are refused as elements.
    const auto text = element.getString();
    return text && isPointString(*text);
}

std::optional<base::Error> checkGeoPoint(const json::Json& value)
{
    if (value.isObject())
    {
        if (isPointObject(value))
        {
            return std::nullopt;
        }
        return base::Error {"Invalid geo_point object. Expected {\"lat\":<n>,\"lon\":<n>} or GeoJSON "
                            "{\"type\":\"Point\",\"coordinates\":[lon,lat]}"};
    }
    if (value.isString())
    {
        if (isPointString(*value.getString()))
        {
            return std::nullopt;
        }
        return base::Error {
            "Invalid geo_point string. Expected \"lat,lon\", \"POINT(lon lat)\", or a valid geohash"};
    }
    if (value.isArray())
    {
        // [2.5, 41.3] ends here as one point. [200.0, 10.0] fails the range check, goes on to the
        // element loop and is refused there, because a bare number is no point.
        if (isCoordinatePair(value, ""))
        {
            return std::nullopt;
        }
        const auto elements = value.getArray();
        // An empty array is an error here, whereas asArray accepts one because it has no element
        // to check.
        if (elements->empty())
        {
            return base::Error {"Invalid geo_point array: empty or unreadable"};
        }
        for (const auto& element : *elements)
        {
            if (!isArrayElement(element))
            {
                return base::Error {
                    "Invalid geo_point array: each element must be a valid geo_point (object or string format)"};
            }
        }
        return std::nullopt;
    }
    return base::Error {
        fmt::format("Invalid geo_point: unsupported JSON type '{}'", json::typeToString(value.type()))};
}
} // namespace

ValueValidator getGeoValidator()
{
    return checkGeoPoint;
}
} // namespace schemf::validators
