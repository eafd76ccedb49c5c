// The geo enrichment stage: mappings from its configuration, and per-mapping terms that
// write location and AS facts.
#include "builders/enrichment/geo.hpp"

#include <stdexcept>
#include <variant>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <geo/errorCode.hpp>

#include "builders/enrichment/geoFacts.hpp"
#include "builders/enrichment/stage.hpp"

namespace builder::builders::enrichment
{
namespace
{
constexpr auto STAGE_NAME = "enrichment/Geo";
using EventPtr = std::shared_ptr<json::Json>;

// Each member name is the dot path of a source field, and its value may name two targets. For
// example, "source.ip" with geo_field "source.geo" gives the source pointer "/source/ip", the geo
// target "/source/geo" and no AS target.
std::vector<MappingConfig> parseMappings(const json::Json& config)
{
    if (!config.isObject(""))
    {
        throw std::runtime_error("GeoIP mapping configuration must be a JSON object");
    }
    std::vector<MappingConfig> mappings;
    // Made once, on the first call, and reused by later ones. The language guarantees that this
    // initialization is safe across threads.
    static const auto GEO_FIELD = json::makeJsonPointer("/geo_field");
    static const auto AS_FIELD = json::makeJsonPointer("/as_field");
    // An empty object yields no mappings, which is not an error here.
    for (const auto& [field, value] : config.getObject("").value_or(std::vector<std::tuple<std::string, json::Json>> {}))
    {
        MappingConfig mapping {field, json::Json::dotPathToPointer(field), std::nullopt, std::nullopt};
        std::string target;
        // Any answer but Found leaves the target unset, and an unset target later means that this
        // kind of fact is not looked up. The same goes for as_field below.
        if (value.readString(GEO_FIELD, target) == json::Json::Found)
        {
            mapping.geoTarget = json::Json::dotPathToPointer(target);
        }
        if (value.readString(AS_FIELD, target) == json::Json::Found)
        {
            mapping.asTarget = json::Json::dotPathToPointer(target);
        }
        mappings.push_back(std::move(mapping));
    }
    return mappings;
}

std::shared_ptr<geo::ILocator> locatorOrThrow(const std::variant<std::shared_ptr<geo::ILocator>, geo::ErrorCode>& answer,
                                              const char* prefix)
{
    // The answer holds either a locator or an error code. The error is thrown with the caller's
    // prefix, which tells the ASN lookup from the city one.
    if (std::holds_alternative<geo::ErrorCode>(answer))
    {
        throw std::runtime_error(prefix + geo::errorText(answer));
    }
    return std::get<std::shared_ptr<geo::ILocator>>(answer);
}

std::string traceOf(const MappingConfig& mapping, std::string_view ip, bool asFound, bool geoFound)
{
    const auto& field = mapping.sourceField;
    // The text depends first on which targets are configured and then on what was found. With both
    // targets and only geo data it reads "Only Geo enrichment applied", while a mapping with the
    // geo target alone does not mention AS.
    if (mapping.geoTarget && mapping.asTarget)
    {
        if (asFound && geoFound)
        {
            return fmt::format(
                "Geo({})|AS({}) -> Success: Geo and AS enrichment applied for IP at field '{}'", ip, ip, field);
        }
        if (geoFound)
        {
            return fmt::format(
                "Geo({})|AS({}) -> Success: Only Geo enrichment applied for IP at field '{}'", ip, ip, field);
        }
        if (asFound)
        {
            return fmt::format(
                "Geo({})|AS({}) -> Success: Only AS enrichment applied for IP at field '{}'", ip, ip, field);
        }
        return fmt::format("Geo({})|AS({}) -> Failure: No Geo or AS data found for IP at field '{}'", ip, ip, field);
    }
    if (mapping.asTarget)
    {
        return asFound ? fmt::format("AS({}) -> Success: AS enrichment applied for IP at field '{}'", ip, field)
                       : fmt::format("AS({}) -> Failure: No AS data found for IP at field '{}'", ip, field);
    }
    if (mapping.geoTarget)
    {
        return geoFound ? fmt::format("Geo({}) -> Success: Geo enrichment applied for IP at field '{}'", ip, field)
                        : fmt::format("Geo({}) -> Failure: No Geo data found for IP at field '{}'", ip, field);
    }
    // Reached when the mapping has neither target, so there was nothing to look up and nothing to
    // report.
    return {};
}
} // namespace

// When trace is true, applied must not be null, because the term writes through it.
TransformOp getEachEnrichTerm(std::shared_ptr<geo::ILocator> cityLocator,
                              std::shared_ptr<geo::ILocator> asnLocator,
                              const MappingConfig& mapping,
                              bool trace,
                              std::shared_ptr<bool> applied)
{
    // Everything a term needs is prepared once and held behind one shared pointer, so copies of
    // the returned function share it and no pointer is parsed per event.
    struct Term
    {
        std::shared_ptr<geo::ILocator> city;
        std::shared_ptr<geo::ILocator> asn;
        MappingConfig mapping;
        bool trace;
        rapidjson::Pointer source;
        // For the source "/source/ip" this is "/source/ip/0", the first element when the field
        // holds an array.
        rapidjson::Pointer firstElement;
        std::optional<geofacts::FactWriter> geoFacts;
        std::optional<geofacts::FactWriter> asFacts;
        std::shared_ptr<bool> applied;
    };
    // The values are matched to the members by position, so they must stay in the order in which
    // the struct declares them.
    auto term = std::make_shared<const Term>(Term {
        std::move(cityLocator),
        std::move(asnLocator),
        mapping,
        trace,
        json::makeJsonPointer(mapping.sourcePointer.c_str()),
        json::makeJsonPointer((mapping.sourcePointer + "/0").c_str()),
        mapping.geoTarget ? std::optional(geofacts::FactWriter(geofacts::cityFacts(), *mapping.geoTarget))
                          : std::nullopt,
        mapping.asTarget ? std::optional(geofacts::FactWriter(geofacts::asFacts(), *mapping.asTarget)) : std::nullopt,
        std::move(applied),
    });

    return [term](EventPtr event) -> base::result::Result<EventPtr>
    {
        auto [status, text] = event->readStringView(term->source);
        if (status != json::Json::Found)
        {
            // Tried only when the field itself gave no string. Later elements of an array are not
            // looked at.
            std::tie(status, text) = event->readStringView(term->firstElement);
        }
        if (status != json::Json::Found)
        {
            // A missing source is the one case in which the term fails. Finding no data for an
            // address that is present still counts as success.
            return base::result::makeFailure(
                std::move(event),
                term->trace ? fmt::format("Geo()|AS() -> Failure: IP not found at field '{}'", term->mapping.sourceField)
                            : std::string());
        }
        // Copied before the facts are written into the same event.
        const std::string ip(text);
        // Without an AS target the writer is empty, so the locator is not asked and the result is
        // false. The geo line does not depend on this one, so either kind of fact can be written
        // without the other.
        const bool asFound = term->asFacts && term->asFacts->write(*term->asn, ip, *event);
        const bool geoFound = term->geoFacts && term->geoFacts->write(*term->city, ip, *event);
        // Only a traced build reads it; the router's workers share the untraced one.
        if (term->trace && (asFound || geoFound))
        {
            *term->applied = true;
        }
        // Success even when neither lookup found data. The trace text can then say "Failure"
        // although the result itself is a success, so the two must not be confused.
        return base::result::makeSuccess(std::move(event),
                                         term->trace ? traceOf(term->mapping, ip, asFound, geoFound) : std::string());
    };
}

std::pair<base::FormulaPtr, std::string> geoEnrichmentBuilder(const std::shared_ptr<geo::IManager>& geoManager,
                                                             const std::vector<MappingConfig>& mappings,
                                                             bool trace)
{
    // Both locators are requested whatever targets the mappings use, so an error for either one
    // stops the build. They are fetched once and shared by the terms of this stage.
    const auto asnAnswer = geoManager->getLocator(geo::Type::ASN);
    const auto cityAnswer = geoManager->getLocator(geo::Type::CITY);
    auto asn = locatorOrThrow(asnAnswer, "Error getting geo asn locator: ");
    auto city = locatorOrThrow(cityAnswer, "Error getting geo city locator: ");

    // One flag for the whole stage: any traced term that wrote facts sets it, and makeStage gets
    // the same pointer. It is made anew on each call, so two builds do not share it.
    auto applied = std::make_shared<bool>(false);
    std::vector<base::FormulaPtr> terms;
    terms.reserve(mappings.size());
    for (const auto& mapping : mappings)
    {
        // One term per mapping, in the order in which parseMappings returned them.
        terms.push_back(
            TransformTerm::create("geo_as_enrichment", getEachEnrichTerm(city, asn, mapping, trace, applied)));
    }
    return {makeStage(STAGE_NAME, std::move(terms), trace, applied), STAGE_NAME};
}

EnrichmentBuilder getGeoEnrichmentBuilder(std::shared_ptr<geo::IManager> geoManager, const json::Json& config)
{
    // The parsed mappings stay in the returned function and are reused by each call, while the
    // locators are requested from the manager again every time.
    return [geoManager = std::move(geoManager), mappings = parseMappings(config)](bool trace)
    { return geoEnrichmentBuilder(geoManager, mappings, trace); };
}
} // namespace builder::builders::enrichment
