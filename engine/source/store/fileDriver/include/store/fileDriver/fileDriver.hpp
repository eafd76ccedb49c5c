// The file back end of the engine's document store: one JSON file per document under
// a root, replaced whole so readers never see half a document.
#pragma once
#include <filesystem>

#include <store/idriver.hpp>

namespace store::drivers
{
// One file of indented JSON per document under a root directory; the name's
// parts are the path below the root. Documents are replaced whole through a
// temporary file that keeps the old one's mode and owner, so a reader never
// sees a half-written one; construction removes those a crash left.
class FileDriver : public IDriver
{
public:
    // Throws std::runtime_error when the root is missing (and create is false),
    // cannot be created, or is not a directory.
    FileDriver(const std::filesystem::path& path, bool create = false);

    std::optional<base::Error> createDoc(const base::Name& name, const json::Json& content) override;
    std::variant<json::Json, base::Error> readDoc(const base::Name& name) const override;
    std::optional<base::Error> updateDoc(const base::Name& name, const json::Json& content) override;
    std::optional<base::Error> upsertDoc(const base::Name& name, const json::Json& content) override;
    std::optional<base::Error> deleteDoc(const base::Name& name) override;
    std::variant<std::vector<base::Name>, base::Error> readCol(const base::Name& name) const override;
    bool exists(const base::Name& name) const override;

private:
    std::filesystem::path pathOf(const base::Name& name) const;

    std::filesystem::path m_root;
};
} // namespace store::drivers
