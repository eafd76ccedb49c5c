#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace cm::store
{
// The texts of files, each read once until it is forgotten: every router
// worker builds its policy from the same asset files, and reading them cost
// more than the rest of a build. Reads may run at once; a forget must not
// run beside a read of the same file.
class FileTexts
{
public:
    // The file's text, read on the first call; throws as readFileText does
    // (a failure is not kept).
    std::shared_ptr<const std::string> read(const std::filesystem::path& path) const;

    // Before the file is written or removed.
    void forget(const std::filesystem::path& path);

private:
    mutable std::mutex m_mutex;
    mutable std::unordered_map<std::string, std::shared_ptr<const std::string>> m_texts;
};
} // namespace cm::store
