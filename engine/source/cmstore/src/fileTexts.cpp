// The file text cache: a stat on each read, the text read again only after a change.
#include "fileTexts.hpp"

#include <cmstore/fileUtils.hpp>

namespace cm::store
{
namespace
{
// The same file, unchanged since it was read: a replacement has another
// inode, an edit in place another size or change time.
bool unchanged(const struct stat& seen, const struct stat& now)
{
    return seen.st_dev == now.st_dev && seen.st_ino == now.st_ino && seen.st_size == now.st_size
           && seen.st_mtim.tv_sec == now.st_mtim.tv_sec && seen.st_mtim.tv_nsec == now.st_mtim.tv_nsec
           && seen.st_ctim.tv_sec == now.st_ctim.tv_sec && seen.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}
} // namespace

std::shared_ptr<const std::string> FileTexts::read(const std::filesystem::path& path) const
{
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0)
    {
        // Not there (or not readable): the read says why.
        return std::make_shared<const std::string>(readFileText(path));
    }
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_texts.find(path.native());
            found != m_texts.end() && unchanged(found->second.seen, now))
        {
            return found->second.text;
        }
    }
    // Read unlocked: builds side by side do not wait for each other's files.
    // Stamped with what was seen before the read, a text overtaken by a write
    // is read again next time.
    auto text = std::make_shared<const std::string>(readFileText(path));
    std::lock_guard lock(m_mutex);
    m_texts.insert_or_assign(path.native(), Kept {now, text});
    return text;
}

void FileTexts::forget(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    m_texts.erase(path.native());
}
} // namespace cm::store
