// runFromMaster, a worker's CA bundle fetched from its master and installed.
#pragma once

// A worker installs the bundle its master serves, under the master's
// generation, verifying the master with the bundle it is about to replace.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "certs_tool/masterTransport.hpp"
#include "certs_tool/writeContext.hpp"

namespace manager_certs
{

struct MasterSource
{
    std::string host;
    std::string port;
    std::string globalPrefix;
    MasterTransport transport;
};

int runFromMaster(WriteRequest request, const MasterSource& source, std::ostream& out, std::ostream& err);

std::optional<std::string> masterCacertsUrl(const MasterSource& source, std::string& reason);

std::optional<int64_t> parseGeneration(std::string_view text);

// A network text made safe to quote: control bytes as \xNN, at most 64 bytes.
std::string quotedForMessage(std::string_view text);

} // namespace manager_certs
