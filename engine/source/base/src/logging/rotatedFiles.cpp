// Rotated log file names, their listing by date and index, and removal past the limits.
#include "rotatedFiles.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace logging
{
namespace
{
// Prunes rotated log files, and builds and splits their names. removeOldRotatedFiles splits the
// base name, collects the matching files of its directory with their total size, sorts them oldest
// first, then deletes from the front, first for the size limit and then for the count limit. The
// deleted flag carries the result of the first pass into the second. Names that rotatedName builds
// must stay readable to parseMiddle, or pruning passes them over.
struct RotatedFile
{
    fs::path path;
    std::string name;
    std::string date;
    uint64_t index;
    uint64_t size;
    bool deleted {false};
};

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD-N..." with a real month and day.
bool parseMiddle(std::string_view middle, std::string& date, uint64_t& index)
{
    // Ten characters of date, a dash and at least one digit make 12, as in "2024-05-07-3"; the
    // fixed positions read below rely on this check.
    if (middle.size() < 12 || middle[4] != '-' || middle[7] != '-' || middle[10] != '-')
    {
        return false;
    }
    const std::string_view year = middle.substr(0, 4);
    const std::string_view month = middle.substr(5, 2);
    const std::string_view day = middle.substr(8, 2);
    const std::string_view digits = middle.substr(11);
    if (!allDigits(year) || !allDigits(month) || !allDigits(day) || !allDigits(digits))
    {
        return false;
    }
    const int m = (month[0] - '0') * 10 + (month[1] - '0');
    const int d = (day[0] - '0') * 10 + (day[1] - '0');
    if (m < 1 || m > 12 || d < 1 || d > 31)
    {
        return false;
    }
    // An index too large for 64 bits is reported through ec, and the file is then left out of the
    // listing.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc() || end != digits.data() + digits.size())
    {
        return false;
    }
    date = std::string(middle.substr(0, 10));
    return true;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<RotatedFile> listRotated(const fs::path& directory, const NameParts& pattern, uint64_t& total)
{
    std::vector<RotatedFile> files;
    const std::string prefix = pattern.stem + "-";
    const std::string gzEnding = pattern.extension + ".gz";
    for (const auto& entry : fs::directory_iterator(directory))
    {
        std::error_code ec;
        if (!entry.is_regular_file(ec))
        {
            continue;
        }
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
        {
            continue;
        }
        size_t ending = 0;
        // The ".gz" ending is tried first: with an empty extension the plain test matches every
        // name, and ".gz" would stay in the middle part and fail the digit check.
        if (endsWith(name, gzEnding))
        {
            ending = gzEnding.size();
        }
        else if (endsWith(name, pattern.extension))
        {
            ending = pattern.extension.size();
        }
        else
        {
            continue;
        }
        // Prefix and ending can overlap: for base "a.b.b-" the name "a.b-" matches both, and the
        // length subtraction below would wrap around.
        if (name.size() < prefix.size() + ending)
        {
            continue;
        }
        RotatedFile file {entry.path(), name, {}, 0, 0};
        const std::string_view middle =
            std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - ending);
        if (!parseMiddle(middle, file.date, file.index))
        {
            continue;
        }
        file.size = entry.file_size(ec);
        // A file whose size can't be read is skipped, since the error value of file_size would
        // swamp the total.
        if (ec)
        {
            continue;
        }
        total += file.size;
        files.push_back(std::move(file));
    }
    return files;
}

// A file already gone counts as removed.
bool removeFile(RotatedFile& file)
{
    std::error_code ec;
    fs::remove(file.path, ec);
    file.deleted = !ec;
    return file.deleted;
}
} // namespace

NameParts splitExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    const size_t separator = name.find_last_of("/\\");
    // A dot before the last separator belongs to a directory, so "logs.d/app" has no extension.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
    {
        return {name, {}};
    }
    return {name.substr(0, dot), name.substr(dot)};
}

std::string rotatedName(const NameParts& parts, const std::string& date, uint64_t index)
{
    // The extension brings its own dot: "logs/app.log" with index 3 gives
    // "logs/app-2024-05-07-3.log".
    return fmt::format("{}-{}-{}{}", parts.stem, date, index, parts.extension);
}

void removeOldRotatedFiles(const std::string& baseName, uint64_t maxFiles, uint64_t maxAccumulatedSize)
{
    const fs::path base(baseName);
    const fs::path directory = base.has_parent_path() ? base.parent_path() : fs::path(".");
    const NameParts pattern = splitExtension(base.filename().string());

    std::vector<RotatedFile> files;
    uint64_t total = 0;
    try
    {
        files = listRotated(directory, pattern, total);
    }
    catch (const fs::filesystem_error&)
    {
        return;
    }
    // Fixed-width dates sort by time as text, while the index compares as a number, so 10 follows
    // 9. The name settles ties between a plain file and its ".gz" twin.
    std::sort(files.begin(),
              files.end(),
              [](const RotatedFile& a, const RotatedFile& b)
              { return std::tie(a.date, a.index, a.name) < std::tie(b.date, b.index, b.name); });

    size_t deletedCount = 0;
    if (maxAccumulatedSize != 0 && total > maxAccumulatedSize)
    {
        // With sizes 40, 30 and 50 and a limit of 60, 60 must go: the first two are removed,
        // freeing 70. A failed removal frees nothing, so the loop moves on to a newer file.
        const uint64_t needed = total - maxAccumulatedSize;
        uint64_t freed = 0;
        for (auto& file : files)
        {
            if (freed >= needed)
            {
                break;
            }
            if (removeFile(file))
            {
                freed += file.size;
                ++deletedCount;
            }
        }
    }
    if (maxFiles != 0 && files.size() - deletedCount > maxFiles)
    {
        size_t excess = files.size() - deletedCount - maxFiles;
        for (auto& file : files)
        {
            if (excess == 0)
            {
                break;
            }
            if (!file.deleted && removeFile(file))
            {
                --excess;
            }
        }
    }
}
} // namespace logging
