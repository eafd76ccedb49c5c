// kelto-manager-certs' commands that change the CA bundle: add and remove.
#pragma once

// The commands that change the bundle; each runs inside the locked context
// and publishes at most once.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "certs_tool/writeContext.hpp"

namespace manager_certs
{

// Empty when the certificate is valid at `at`.
std::string validityProblem(const X509* certificate, const std::string& identity, int64_t at);

int runAdd(WriteContext& context,
           std::string_view inputText,
           const std::string& inputPath,
           std::ostream& out,
           std::ostream& err);
int runRemove(WriteContext& context, const std::string& identity, std::ostream& out, std::ostream& err);
int runPruneExpired(WriteContext& context, std::ostream& out, std::ostream& err);
int runStamp(WriteContext& context, std::ostream& out, std::ostream& err);

} // namespace manager_certs
