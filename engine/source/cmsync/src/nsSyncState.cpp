// A synchronised space's state and its stored JSON form.
#include "nsSyncState.hpp"

#include <stdexcept>

namespace cm::sync
{
// Members are built in declaration order, so originSpace already holds the moved name when
// routeName reads it: custom gives the route cmsync_custom. The namespace starts as the
// placeholder until a deployment replaces it.
NsSyncState::NsSyncState(std::string space, std::optional<std::string> consumer)
    : originSpace(std::move(space))
    , routeName("cmsync_" + originSpace)
    , namespaceId(kDummyNamespace)
    , consumerId(std::move(consumer))
{
}

// The space name and the namespace id are required, while the other fields fall back to defaults.
// The route name is derived again rather than read.
NsSyncState NsSyncState::fromJson(const json::Json& element)
{
    const auto space = element.getString("/origin_space");
    if (!space || space->empty())
    {
        throw std::runtime_error("NsSyncState::fromJson: Missing/empty origin_space field");
    }
    const auto namespaceId = element.getString("/namespace_id");
    if (!namespaceId)
    {
        throw std::runtime_error("NsSyncState::fromJson: Missing namespace_id field");
    }
    std::optional<std::string> consumer = element.getString("/consumer_id");
    // An empty consumer id counts as none, so policyToFollow does not ask for the readiness of a
    // consumer without a name.
    if (consumer && consumer->empty())
    {
        consumer.reset();
    }
    NsSyncState state(*space, std::move(consumer));
    state.namespaceId = cm::store::NamespaceId(*namespaceId);
    if (const auto last = element.getInt64("/last_successful_update"))
    {
        state.lastSuccessfulUpdate = static_cast<std::uint32_t>(*last);
    }
    state.enabled = element.getBool("/enabled").value_or(false);
    state.disabledByPolicy = element.getBool("/disabled_by_policy").value_or(false);
    return state;
}

json::Json NsSyncState::toJson() const
{
    json::Json object;
    object.setObject();
    object.setString(originSpace, "/origin_space");
    object.setString(namespaceId.toStr(), "/namespace_id");
    // Left out when absent, which fromJson reads back as no consumer.
    if (consumerId)
    {
        object.setString(*consumerId, "/consumer_id");
    }
    object.setInt64(static_cast<std::int64_t>(lastSuccessfulUpdate), "/last_successful_update");
    object.setBool(enabled, "/enabled");
    object.setBool(disabledByPolicy, "/disabled_by_policy");
    return object;
}
} // namespace cm::sync
