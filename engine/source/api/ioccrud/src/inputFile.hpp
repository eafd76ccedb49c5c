// Resolving and opening an IOC import file inside the input directory, for the handlers.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace api::ioccrud
{
// The canonical form of `requested` (relative to the working directory) when it
// is a regular file strictly inside the canonical `inputDir`.
std::optional<std::filesystem::path> resolveInputFile(const std::filesystem::path& inputDir,
                                                      const std::string& requested);

// Opens `file` read-only without following a last-component link and keeps the
// descriptor only when what it opened still lies inside `inputDir` (a directory
// on the way may have become a link since the file was resolved); -1 otherwise.
int openInsideInputDir(const std::filesystem::path& inputDir, const std::filesystem::path& file);
} // namespace api::ioccrud
