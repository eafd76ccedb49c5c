// The log tag of the IOC sync and the catalogue consumer whose readiness gates it.
#pragma once
#include <string_view>

namespace ioc::sync
{
inline constexpr const char* kTag = "IOC::Sync";
// The catalogue consumer whose readiness gates every read of IOC data.
inline constexpr std::string_view kConsumer = "cti:catalog:consumer:iocs";
} // namespace ioc::sync
