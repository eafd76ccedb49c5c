// checkCrossFieldRules, the configuration's rules that a schema cannot say.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include <manager_config/error.hpp>

namespace manager_config
{
// The only directory the credential resolver loads TLS files from.
inline constexpr std::string_view kCredentialDirectory = KELTO_CONFIG_DIR "/certs";

struct PortUse
{
    std::string pointer;
    std::int32_t port;
};

// Rules that span several options or reach the file system. `effective` has
// the defaults filled; `written` is the document as written.
Problems checkCrossFieldRules(const rapidjson::Value& effective,
                              const rapidjson::Value& written,
                              const LoadOptions& options);

// A problem unless the path (relative ones joined to the home or the current
// directory) names a file directly inside the credential directory.
std::optional<Error> checkCredentialLocation(std::string_view text, const std::string& pointer, const LoadOptions& options);
} // namespace manager_config
