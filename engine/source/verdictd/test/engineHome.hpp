// The folders and store documents an engine start needs, laid out as the install does,
// and a quiet start environment for the process tests.
#pragma once
// The folders and store documents that a start of the engine needs, as the
// install lays them out.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace verdictd::test
{
struct Owner
{
    uid_t uid;
    gid_t gid;
};

inline void prepareEngineHome(const std::filesystem::path& home, std::optional<Owner> owner = std::nullopt)
{
    namespace fs = std::filesystem;
    for (const char* folder : {"data/store/schema/kelto-logpar-overrides",
                               "data/store/enrichment/geo",
                               "data/store/enrichment/ioc",
                               "data/ruleset",
                               "data/kvdb-ioc",
                               "data/ioc-input",
                               "data/mmdb",
                               "data/tzdb",
                               "etc/outputs",
                               "queue/sockets",
                               "logs",
                               "var/run"})
    {
        fs::create_directories(home / folder);
    }
    fs::copy_file(KELTO_LOGPAR_OVERRIDES,
                  home / "data/store/schema/kelto-logpar-overrides/0",
                  fs::copy_options::overwrite_existing);
    for (const char* kind : {"geo", "ioc"})
    {
        fs::copy_file(fs::path(KELTO_MAIN_DATA_DIR) / "store" / (std::string("enrichment-") + kind + ".json"),
                      home / "data/store/enrichment" / kind / "0",
                      fs::copy_options::overwrite_existing);
    }
    if (owner)
    {
        for (const auto& entry : fs::recursive_directory_iterator(home))
        {
            if (::lchown(entry.path().c_str(), owner->uid, owner->gid) != 0)
            {
                throw fs::filesystem_error("lchown", entry.path(), std::error_code(errno, std::generic_category()));
            }
        }
    }
}

// Start-up tests need no content synchronisation, downloads or event server.
inline std::map<std::string, std::string> quietStartEnvironment()
{
    return {{"KELTO_GEO_SYNC_INTERVAL", "0"}, {"KELTO_SERVER_ENABLE_EVENT_PROCESSING", "false"}};
}
} // namespace verdictd::test
