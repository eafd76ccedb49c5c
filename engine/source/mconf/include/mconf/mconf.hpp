// The engine's access to the manager configuration, loaded once at start-up: sections,
// log format and cluster names.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

// The engine's access to the manager configuration: loaded once at start-up
// and held for the life of the process.
namespace mconf
{
struct ClusterInfo
{
    std::string name;
    std::string node_name;
};

struct LogFormat
{
    bool plain = true;
    bool json = false;
};

// /etc/kelto-manager/kelto-manager.conf, whatever the home.
std::filesystem::path defaultConfigPath();

// Loads the file without the file-system checks and holds the result,
// replacing any earlier one. Throws std::runtime_error with the library's
// text on failure, holding what it held before.
void load(const std::filesystem::path& home, const std::filesystem::path& configPath);

// Checks the file with the file-system checks; the error text, or nothing.
// The held document is not touched.
std::optional<std::string> validate(const std::filesystem::path& home, const std::filesystem::path& configPath);

bool isLoaded();

// One top-level section as compact JSON; empty when absent or not loaded.
std::string getSection(const std::string& name);

// The manager log formats of the "logging" section; plain only by default.
LogFormat getLogFormat();

// The cluster and node names of the "cluster" section; empty by default.
ClusterInfo getClusterInfo();

void unload();
} // namespace mconf
