// The geo routes: an address's city and AS records as one answer, and the database list.
#include <api/geo/handlers.hpp>

#include <variant>

#include <httplib.h>

#include <api/proto/request.hpp>
#include <api/proto/struct.hpp>
#include <base/utils/ipUtils.hpp>
#include <base/utils/stringUtils.hpp>
#include <geo.pb.h>
#include <geo/imanager.hpp>

namespace api::geo::handlers
{
namespace
{
namespace proto = com::kelto::api::engine::geo;
using com::kelto::api::engine::OK;

// Caps how much of a refused address is echoed in the error text: a 300-byte value comes back as
// its first 128 bytes followed by "... (300 bytes)".
constexpr std::size_t IP_LIMIT = 128;

// The compact record of `ip` in the database of `type`; "{}" when there is none.
std::string recordText(const ::geo::IManager& manager, ::geo::Type type, const std::string& ip)
{
    // Both lookups answer with a variant, so an unavailable database and an address without a
    // record both fall through to the final "{}". One half of the answer can therefore be empty
    // while the other is filled, and neither case fails the request.
    auto locator = manager.getLocator(type);
    if (auto* found = std::get_if<std::shared_ptr<::geo::ILocator>>(&locator))
    {
        auto record = (*found)->getAll(ip);
        if (auto* document = std::get_if<json::Json>(&record))
        {
            return document->str();
        }
    }
    return "{}";
}
} // namespace

httpsrv::Handler getDb(const std::shared_ptr<::geo::IManager>& manager)
{
    return [weak = std::weak_ptr(manager)](const httplib::Request& request, httplib::Response& response)
    {
        using Resp = proto::DbGet_Response;
        // Yields either a finished error response or the parsed request paired with the locked
        // manager. The manager is checked first: once it is gone, even the unparsable body "x"
        // gets 500 rather than 400.
        auto locked = lockHandlerAndParse<proto::DbGet_Request, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        // These names refer into `locked`, so it has to stay in scope while they are used.
        const auto& [req, geoManager] = std::get<0>(locked);
        const auto& ip = req.ip();
        // A request without the field reads as an empty string, so "{}" and {"ip":""} get the same
        // message.
        if (ip.empty())
        {
            response = badRequestResponse<Resp>("IP cannot be empty");
            return;
        }
        if (!base::utils::isIPv4(ip) && !base::utils::isIPv6(ip))
        {
            response =
                badRequestResponse<Resp>("Invalid IP address: " + base::utils::string::truncateWithSize(ip, IP_LIMIT));
            return;
        }

        // Plain concatenation gives valid JSON because recordText returns either a serialized
        // document or "{}". With a city record only, the text looks like
        // {"geo":{"city":{...}},"as":{}}.
        const auto joined = "{\"geo\":" + recordText(*geoManager, ::geo::Type::CITY, ip)
                            + ",\"as\":" + recordText(*geoManager, ::geo::Type::ASN, ip) + "}";
        auto data = jsonToStruct(joined);
        if (auto* error = std::get_if<base::Error>(&data))
        {
            response = badRequestResponse<Resp>("Error converting JSON to protobuf Struct: " + error->message);
            return;
        }
        Resp resp;
        resp.set_status(OK);
        *resp.mutable_data() = std::move(std::get<google::protobuf::Struct>(data));
        response = okResponse(resp);
    };
}

httpsrv::Handler listDb(const std::shared_ptr<::geo::IManager>& manager)
{
    return [weak = std::weak_ptr(manager)](const httplib::Request& request, httplib::Response& response)
    {
        auto locked = lockHandlerAndParse<proto::DbList_Request, proto::DbList_Response>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        proto::DbList_Response resp;
        resp.set_status(OK);
        for (const auto& info : std::get<0>(locked).second->listDbs())
        {
            auto* entry = resp.add_entries();
            entry->set_name(info.name);
            entry->set_path(info.path);
            entry->set_hash(info.hash);
            // A 64-bit integer is printed as a quoted string in protobuf's JSON, so clients see
            // "1700000000123", not a bare number.
            entry->set_createdat(info.createdAt);
            entry->set_type(::geo::typeName(info.type));
        }
        response = okResponse(resp);
    };
}
} // namespace api::geo::handlers
