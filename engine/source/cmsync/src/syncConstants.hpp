// The synchroniser's log prefix and the component name of its retried indexer queries.
#pragma once
#include <string_view>

namespace cm::sync
{
// First argument of the synchroniser's "[{}] ..." log lines.
inline constexpr std::string_view kTag = "CM::Sync";
// Component name of the retried indexer queries.
inline constexpr std::string_view kRetryComponent = "CMSync";
} // namespace cm::sync
