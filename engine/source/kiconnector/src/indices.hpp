// The names of the indexer indices the gateway reads: consumers, IOC data, content
// and settings.
#pragma once
#include <array>
#include <string_view>

namespace kiconnector::indices
{
constexpr std::string_view kConsumers = ".kelto-cti-consumers";
constexpr std::string_view kIocData = "kelto-threatintel-enrichments";
constexpr std::string_view kPolicies = "kelto-threatintel-policies";
constexpr std::string_view kSettings = ".kelto-settings";
// In the order the content point in time lists them.
constexpr std::array<std::string_view, 5> kContent {"kelto-threatintel-kvdbs",
                                                    "kelto-threatintel-decoders",
                                                    "kelto-threatintel-filters",
                                                    "kelto-threatintel-integrations",
                                                    kPolicies};
} // namespace kiconnector::indices
