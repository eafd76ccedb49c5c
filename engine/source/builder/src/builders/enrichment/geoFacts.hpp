// The geolocation facts and their writer, shared by the geo stage and helpers.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <base/json.hpp>
#include <base/jsonDotPath.hpp>
#include <geo/ilocator.hpp>

// The location and AS facts that "geoip", "asn" and the geo stage read from a
// geolocation database entry, and where they go in the result object.
namespace builder::builders::geofacts
{
enum class FactType
{
    STRING,
    DOUBLE,
    UINT32
};

struct Fact
{
    DotPath path;
    FactType type;
    std::string_view output;
};

// City name, continent, country, coordinates, postal code, time zone, region.
const std::vector<Fact>& cityFacts();
// AS number and organisation name.
const std::vector<Fact>& asFacts();

// Writes the facts of one address under a fixed JSON-pointer prefix; every
// output path is joined once, here.
class FactWriter
{
public:
    FactWriter(const std::vector<Fact>& facts, std::string_view prefix);

    // Tries every fact in order; one the locator cannot give is left out.
    // True when at least one was written.
    bool write(geo::ILocator& locator, const std::string& ip, json::Json& out) const;

private:
    struct Row
    {
        const Fact* fact;
        std::string path;
    };
    std::vector<Row> m_rows;
};
} // namespace builder::builders::geofacts
