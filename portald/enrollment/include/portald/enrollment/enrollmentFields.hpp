// The body field checks of enrollmentFields.cpp, called by the enrollment endpoint.
#pragma once
// Field checks of the enrollment body that the endpoint applies before calling
// the daemon.

#include <optional>
#include <string>
#include <string_view>

namespace portald::enrollment
{

/// The "ip" member in the form the enrollment daemon stores: "any" and "src"
/// as they are, an address unchanged, an address with a prefix length or an
/// IPv4 mask as address "/" length. None when the text is not such an address.
std::optional<std::string> normalizeEnrollmentIp(std::string_view text);

} // namespace portald::enrollment
