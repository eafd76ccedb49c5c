// sourceKey of sourceKey.cpp: what every per-source rule of portald counts by.
#pragma once

#include <string>
#include <string_view>

namespace portald::http
{

/// The source a peer address counts as: an IPv4 address (an IPv4-mapped IPv6
/// one in its IPv4 form), or the /64 of an IPv6 address, as one host holds a
/// whole /64 as easily as one address of it. Text that is no address is its
/// own source; the empty text stays empty.
std::string sourceKey(std::string_view address);

} // namespace portald::http
