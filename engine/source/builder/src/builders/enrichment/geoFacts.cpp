// The city and AS fact tables and the writer of an address's facts.
#include "builders/enrichment/geoFacts.hpp"

#include <variant>

namespace builder::builders::geofacts
{
// A function-local static, built on the first call and kept until the process ends, so pointers to
// its rows stay valid. Row order is the order in which the writer tries the facts.
const std::vector<Fact>& cityFacts()
{
    static const std::vector<Fact> facts {
        {"city.names.en", FactType::STRING, "/city_name"},
        {"continent.code", FactType::STRING, "/continent_code"},
        {"continent.names.en", FactType::STRING, "/continent_name"},
        {"country.iso_code", FactType::STRING, "/country_iso_code"},
        {"country.names.en", FactType::STRING, "/country_name"},
        {"location.latitude", FactType::DOUBLE, "/location/lat"},
        {"location.longitude", FactType::DOUBLE, "/location/lon"},
        {"postal.code", FactType::STRING, "/postal_code"},
        {"location.time_zone", FactType::STRING, "/timezone"},
        {"subdivisions.0.iso_code", FactType::STRING, "/region_iso_code"},
        {"subdivisions.0.names.en", FactType::STRING, "/region_name"},
    };
    return facts;
}

const std::vector<Fact>& asFacts()
{
    static const std::vector<Fact> facts {
        {"autonomous_system_number", FactType::UINT32, "/number"},
        {"autonomous_system_organization", FactType::STRING, "/organization/name"},
    };
    return facts;
}

// Each row keeps a pointer into the given table, not a copy, so the table must outlive the writer
// and must not be resized. The prefix is joined as plain text: "/source/geo" and "/location/lat"
// give "/source/geo/location/lat".
FactWriter::FactWriter(const std::vector<Fact>& facts, std::string_view prefix)
{
    m_rows.reserve(facts.size());
    for (const auto& fact : facts)
    {
        m_rows.push_back({&fact, std::string(prefix).append(fact.output)});
    }
}

bool FactWriter::write(geo::ILocator& locator, const std::string& ip, json::Json& out) const
{
    bool written = false;
    for (const auto& [fact, path] : m_rows)
    {
        switch (fact->type)
        {
            case FactType::STRING:
                // A lookup that yields another alternative of the variant leaves the output path
                // untouched, and the loop goes on with the next fact.
                if (auto value = locator.getString(ip, fact->path); std::holds_alternative<std::string>(value))
                {
                    out.setString(std::get<std::string>(value), path);
                    written = true;
                }
                break;
            case FactType::DOUBLE:
                if (auto value = locator.getDouble(ip, fact->path); std::holds_alternative<double>(value))
                {
                    out.setDouble(std::get<double>(value), path);
                    written = true;
                }
                break;
            case FactType::UINT32:
                if (auto value = locator.getUint32(ip, fact->path); std::holds_alternative<uint32_t>(value))
                {
                    // Widening to 64 bits keeps large AS numbers positive: 4200000000 does not fit
                    // a signed 32-bit integer.
                    out.setInt64(static_cast<int64_t>(std::get<uint32_t>(value)), path);
                    written = true;
                }
                break;
        }
    }
    // False means no lookup gave a value, so this call has not changed the output object.
    return written;
}
} // namespace builder::builders::geofacts
