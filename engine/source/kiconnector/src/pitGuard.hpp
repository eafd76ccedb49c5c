// The point-in-time guard and helpers the gateway's paged queries share.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiconnector/iindexerConnectorAsync.hpp>

namespace kiconnector
{
constexpr std::string_view kPitKeepAlive = "5m";
constexpr std::string_view kPitSort = R"([{"_shard_doc":"asc"},{"_id":"asc"}])";

using PitGuard = std::unique_ptr<PointInTime, std::function<void(PointInTime*)>>;

// Deletes the caller's point in time when it goes out of scope; a failed deletion is only logged.
PitGuard makePitGuard(PointInTime& pit, IIndexerConnectorAsync& connector);

// The index list plus the consumers index when a consumer is named.
std::vector<std::string> withConsumers(std::vector<std::string> indices, std::optional<std::string_view> consumer);

// Asked inside the point in time, so readiness and data come from one snapshot.
bool validateConsumerReadyInPit(IIndexerConnectorAsync& connector, const PointInTime& pit, std::string_view consumer);
} // namespace kiconnector
