// The asset file texts the namespace store keeps for the workers' repeated builds.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace cm::store
{
// The texts of files, read again only when the file changed: every router
// worker builds its policy from the same asset files, and reading them cost
// more than the rest of a build. A file is looked at on every read (one
// stat), so an edit made beside the store is seen as before.
class FileTexts
{
public:
    // The file's text as it is now; throws as readFileText does (a failure is
    // not kept).
    std::shared_ptr<const std::string> read(const std::filesystem::path& path) const;

    // Before the file is written or removed.
    void forget(const std::filesystem::path& path);

private:
    struct Kept
    {
        struct stat seen;
        std::shared_ptr<const std::string> text;
    };

    mutable std::mutex m_mutex;
    mutable std::unordered_map<std::string, Kept> m_texts;
};
} // namespace cm::store
