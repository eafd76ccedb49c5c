// The checked parts of a posted route or test session, and the handler template that
// posts one entry.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <api/proto/namedRequest.hpp>

namespace api
{
// What every posted route or test session carries, each part checked.
template<typename Namespace>
struct PostedEntry
{
    std::string name;
    Namespace namespaceId;
    // Absent when the request leaves it out or sends it empty.
    std::optional<std::string> description;
};

// The namespace first (named `field` and `qualifier` in its error), then the name;
// the first refusal is the 400 answer.
template<typename Namespace, StatusAnswer Resp, typename Posted>
std::variant<PostedEntry<Namespace>, httplib::Response>
checkedPostedEntry(const Posted& posted, std::string_view field, std::string_view qualifier)
{
    auto namespaceId = checkedField<Namespace, Resp>(
        true, [&posted] { return Namespace(posted.namespaceid()); }, field, qualifier);
    if (auto* refused = std::get_if<httplib::Response>(&namespaceId))
    {
        return std::move(*refused);
    }
    auto name = checkedName<Resp>(posted.name());
    if (auto* refused = std::get_if<httplib::Response>(&name))
    {
        return std::move(*refused);
    }
    PostedEntry<Namespace> entry {
        std::move(std::get<std::string>(name)), std::move(std::get<Namespace>(namespaceId)), std::nullopt};
    if (posted.has_description() && !posted.description().empty())
    {
        entry.description = posted.description();
    }
    return entry;
}

// A handler of a request that posts one entry: `has` and `get` read the entry message
// (named `field` in its errors) from the request, `call` gets the service, the entry
// message and its checked parts and returns an optional error. Answers are
// GenericStatus_Response.
template<typename Req, typename Namespace, typename Svc, typename Has, typename Get, typename Call>
auto postedEntryHandler(const std::shared_ptr<Svc>& service,
                        std::string_view field,
                        Has has,
                        Get get,
                        std::string_view namespaceField,
                        std::string_view namespaceQualifier,
                        Call call)
{
    using Resp = com::kelto::api::engine::GenericStatus_Response;
    using Posted = std::decay_t<std::invoke_result_t<Get, const Req&>>;
    return [weak = std::weak_ptr(service), field, has, get, namespaceField, namespaceQualifier, call](
               const httplib::Request& request, httplib::Response& response)
    {
        auto locked = lockHandlerAndParse<Req, Resp>(request, weak);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, svc] = std::get<0>(locked);
        auto posted = checkedField<Posted, Resp>(has(req), [&req = req, &get] { return get(req); }, field, field);
        if (auto* refused = std::get_if<httplib::Response>(&posted))
        {
            response = std::move(*refused);
            return;
        }
        const auto& entry = std::get<Posted>(posted);
        auto checked = checkedPostedEntry<Namespace, Resp>(entry, namespaceField, namespaceQualifier);
        if (auto* refused = std::get_if<httplib::Response>(&checked))
        {
            response = std::move(*refused);
            return;
        }
        response = genericStatusResponse(call(*svc, entry, std::move(std::get<PostedEntry<Namespace>>(checked))));
    };
}
} // namespace api
