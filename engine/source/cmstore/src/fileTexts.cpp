#include "fileTexts.hpp"

#include <cmstore/fileUtils.hpp>

namespace cm::store
{
std::shared_ptr<const std::string> FileTexts::read(const std::filesystem::path& path) const
{
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_texts.find(path.native()); found != m_texts.end())
        {
            return found->second;
        }
    }
    // Read unlocked: builds side by side do not wait for each other's files.
    auto text = std::make_shared<const std::string>(readFileText(path));
    std::lock_guard lock(m_mutex);
    return m_texts.try_emplace(path.native(), std::move(text)).first->second;
}

void FileTexts::forget(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    m_texts.erase(path.native());
}
} // namespace cm::store
