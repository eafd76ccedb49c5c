// geoip and asn: one address looked up in the geo databases, its facts as an object.
#include "builders/helpers/mmdb.hpp"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <rapidjson/pointer.h>

#include <base/jsonDotPath.hpp>
#include <geo/errorCode.hpp>
#include <schemf/type.hpp>

#include "builders/enrichment/geoFacts.hpp"
#include "builders/helpers/common.hpp"
#include "builders/ibuildCtx.hpp"

namespace builder::builders::mmdb
{
namespace
{
// Everything that can be settled without an event happens here, once per build: argument checks,
// the locator and the trace texts. The returned lambda then reads the address and writes the
// facts. geoip and asn share this path and differ in the database type and the list of facts they
// pass.
MapOp buildLookup(const geo::IManager& geoManager,
                  geo::Type type,
                  const std::vector<geofacts::Fact>& facts,
                  const OpArgs& args,
                  const BuildCtxPtr& buildCtx)
{
    utils::assertSize(args, 1);
    utils::assertRef(args, 0);
    const auto& address = *detail::asReference(args, 0);
    const auto& validator = buildCtx->validator();
    const DotPath path(address.dotPath());
    // The type is tested only for fields the schema knows. Another field passes the build, and the
    // lambda then finds out per event whether it holds a string.
    if (validator.hasField(path) && validator.getType(path) != schemf::Type::IP)
    {
        throw std::runtime_error(fmt::format("The reference '{}' is not an IP.", address.dotPath()));
    }

    const auto& opName = buildCtx->context().opName;
    const bool trace = buildCtx->isTraceable();
    auto answer = geoManager.getLocator(type);
    // The answer is either a locator or an error code. An error ends the build with an exception,
    // so the lambda can rely on having a locator.
    if (std::holds_alternative<geo::ErrorCode>(answer))
    {
        throw std::runtime_error(fmt::format("{} -> Failure: Error getting geo {} locator: {}",
                                             opName,
                                             geo::typeName(type),
                                             geo::errorText(answer)));
    }

    // Copies of the returned op share one constant Data through its shared_ptr. It holds the
    // locator itself, so the op no longer needs the manager reference once it is built.
    struct Data
    {
        std::shared_ptr<geo::ILocator> locator;
        rapidjson::Pointer address;
        geofacts::FactWriter facts;
        bool trace;
        std::string success;
        std::string notFound;
        std::string empty;
    };
    // The values are matched to the members by position. The last three are all strings, so
    // swapping two would still compile and report the wrong text.
    auto data = std::make_shared<const Data>(Data {
        std::get<std::shared_ptr<geo::ILocator>>(std::move(answer)),
        json::makeJsonPointer(address.jsonPath().c_str()),
        geofacts::FactWriter(facts, ""),
        trace,
        detail::traceText(trace, "{} -> Success", opName),
        detail::traceText(trace, "{} -> Failure: Reference to ip {} not found or not an string", opName, address.dotPath()),
        detail::traceText(trace, "{} -> Failure: Empty kcs data", opName),
    });

    return [data](const std::shared_ptr<const json::Json>& event) -> base::result::Result<json::Json>
    {
        const auto [status, ip] = event->readStringView(data->address);
        // A missing field and a field that is not a string end in the same trace.
        if (status != json::Json::Found)
        {
            return detail::fail(json::Json {}, data->trace, data->notFound);
        }
        json::Json result;
        result.setObject();
        // When no facts are written the helper fails with a fresh empty value, not with the empty
        // object prepared above.
        if (!data->facts.write(*data->locator, std::string(ip), result))
        {
            return detail::fail(json::Json {}, data->trace, data->empty);
        }
        return detail::succeed(std::move(result), data->trace, data->success);
    };
}
} // namespace

MapBuilder getMMDBGeoBuilder(std::shared_ptr<geo::IManager> geoManager)
{
    // The closure shares ownership of the manager, which keeps it alive for later builds. The
    // pointer must not be null, since each build dereferences it.
    return [geoManager = std::move(geoManager)](const OpArgs& args, const BuildCtxPtr& buildCtx)
    { return buildLookup(*geoManager, geo::Type::CITY, geofacts::cityFacts(), args, buildCtx); };
}

MapBuilder getMMDBASNBuilder(std::shared_ptr<geo::IManager> geoManager)
{
    return [geoManager = std::move(geoManager)](const OpArgs& args, const BuildCtxPtr& buildCtx)
    { return buildLookup(*geoManager, geo::Type::ASN, geofacts::asFacts(), args, buildCtx); };
}
} // namespace builder::builders::mmdb
