// Rotated log file naming and pruning, for the rotating file sink.
#pragma once
#include <cstdint>
#include <string>

namespace logging
{
// Stem and extension split at the last "." of the file name part; the stem keeps
// the directory.
struct NameParts
{
    std::string stem;
    std::string extension;
};
NameParts splitExtension(const std::string& name);

// stem-date-index.extension
std::string rotatedName(const NameParts& parts, const std::string& date, uint64_t index);

// Deletes the oldest rotated files of baseName (plain or ".gz") beyond maxFiles
// and maxAccumulatedSize (0 = no limit). Never fails.
void removeOldRotatedFiles(const std::string& baseName, uint64_t maxFiles, uint64_t maxAccumulatedSize);
} // namespace logging
