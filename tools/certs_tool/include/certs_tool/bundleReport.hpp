// kelto-manager-certs' read-only commands, inspect and check, over the CA bundle.
#pragma once

// The read-only commands: describe the bundle, or say what is wrong with it.

#include <cstdint>
#include <ostream>
#include <string>

#include "ca_bundle/ca_bundle.hpp"

namespace manager_certs
{

// UTC as "%Y-%m-%dT%H:%M:%SZ"; "unknown" when it cannot be formatted.
std::string formatUtc(int64_t seconds);

int runInspect(const ca_bundle::ParsedBundle& bundle, const X509* leaf, std::ostream& out);

int runCheck(const ca_bundle::ParsedBundle& bundle, const X509* leaf, uint64_t serialisedBytes, std::ostream& err);

} // namespace manager_certs
