#pragma once
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace store::drivers
{
struct WriteFailure
{
    bool opening; // the temporary file could not be created
    std::error_code code;
};

// Writes text to a temporary file beside target, flushes it, renames it over
// target and flushes the directory. On failure target is left as it was.
std::optional<WriteFailure> writeReplacing(const std::filesystem::path& target, std::string_view text);

// Whether a directory entry is one of writeReplacing's temporary files. Such
// names hold a dot, so no document can be named like one.
bool isTemporaryName(std::string_view fileName);
} // namespace store::drivers
