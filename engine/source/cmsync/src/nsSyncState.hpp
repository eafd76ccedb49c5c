// The state of one synchronised space, kept by the synchroniser.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <base/json.hpp>
#include <base/syncStatus.hpp>
#include <cmstore/namespaceId.hpp>

namespace cm::sync
{
// Placeholder namespace of a space with nothing deployed.
inline constexpr const char* kDummyNamespace = "dummy_ns_id";

// One synchronised space.
struct NsSyncState
{
    NsSyncState(std::string space, std::optional<std::string> consumer);

    // Throws std::runtime_error for a missing space name or an invalid namespace id.
    static NsSyncState fromJson(const json::Json& element);
    // The stored form: routeName, status, available, hash and notPublished stay out.
    json::Json toJson() const;

    std::string originSpace;
    std::string routeName;
    cm::store::NamespaceId namespaceId;
    std::optional<std::string> consumerId;
    std::uint32_t lastSuccessfulUpdate {0};
    base::SyncStatus status {base::SyncStatus::READY};
    bool available {false};
    bool enabled {false};
    std::string hash;
    bool disabledByPolicy {false};
    bool notPublished {false};
};
} // namespace cm::sync
