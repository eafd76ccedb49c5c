// Declares the lookup of an IOC type's database name.
#pragma once
#include <string_view>

namespace ioc::sync
{
// The database name of an IOC type name of ioc::IOC_TYPES; std::runtime_error
// "Unknown IOC type: <name>" otherwise.
std::string_view dbNameForIocType(std::string_view iocType);
} // namespace ioc::sync
