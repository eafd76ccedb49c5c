// The metrics document writer of dumpJson.cpp, for the admin pages of portald's module,
// the job registry and the inventory sync.
#pragma once

#include <string>

#include <metrics/iManager.hpp>

namespace kelto::metrics
{

struct DumpOptions
{
    std::string name;
    /// Written verbatim when set; otherwise the current UTC time, "%Y-%m-%dT%H:%M:%SZ".
    std::string timestamp;
    bool pretty {false};
};

/// {"name":..,"timestamp":..,"metrics":[..]} with the metrics sorted by name.
std::string dumpJson(const IManager& registry, const DumpOptions& options);

} // namespace kelto::metrics
