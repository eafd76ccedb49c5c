// Reads and writes store documents as files: refuses duplicate keys, keeps mode and owner,
// lists collections and removes stale temporaries and emptied directories.
#include <store/fileDriver/fileDriver.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <base/jsonRepeatedMember.hpp>
#include <base/logging.hpp>
#include <replacing_file/replacingFile.hpp>

namespace fs = std::filesystem;

namespace store::drivers
{
namespace
{
base::Error makeError(std::string message)
{
    return base::Error {std::move(message)};
}

// A document's text, traced; an error when it has a key twice in one object.
std::variant<std::string, base::Error>
documentText(const base::Name& name, const json::Json& content, std::string_view traceFormat)
{
    // The text is traced before the check, so refused content can still be found in the log.
    auto text = content.prettyStr();
    LOG_TRACE(traceFormat, text);
    if (const auto error = content.checkDuplicateKeys())
    {
        return makeError(fmt::format("Content '{}' has duplicate keys: {}", name, error->message));
    }
    return text;
}

// An error unless something other than a directory is at the path.
std::optional<base::Error> requireFile(const fs::path& path)
{
    // status follows links, so a link whose target is gone counts as not existing.
    const auto status = fs::status(path);
    if (!fs::exists(status))
    {
        return makeError(fmt::format("File '{}' does not exist", path.string()));
    }
    if (fs::is_directory(status))
    {
        return makeError(fmt::format("File '{}' is a directory", path.string()));
    }
    return std::nullopt;
}

// A link inside the store is written through; where the folder takes no new
// file the document is rewritten in place, as without a temporary file.
std::optional<base::Error> writeDocument(const fs::path& root, const fs::path& path, std::string_view text)
{
    const auto failure = base::replaceFile(path, text, {.allowedRoot = root}, true);
    if (!failure)
    {
        return std::nullopt;
    }
    switch (failure->stage)
    {
        case base::ReplaceFailure::Stage::Refused:
            return makeError(fmt::format("File '{}' could not be written: {}", path.string(), failure->message));
        case base::ReplaceFailure::Stage::Open:
            return makeError(fmt::format("File '{}' could not be opened on writing mode: ({}) {}",
                                         path.string(),
                                         failure->code.value(),
                                         failure->code.message()));
        // The caller is told the write succeeded; only the log shows that it was not flushed.
        case base::ReplaceFailure::Stage::Unsynced: LOG_WARNING("{}", failure->message); return std::nullopt;
        case base::ReplaceFailure::Stage::Write: break;
    }
    return makeError(fmt::format(
        "File '{}' could not be written: ({}) {}", path.string(), failure->code.value(), failure->code.message()));
}

// Temporary files of a write that a crash interrupted; those of this process
// may still be in flight.
void removeStaleTemporary(const fs::directory_entry& entry)
{
    const auto name = entry.path().filename().string();
    std::error_code ec;
    // The own-process test comes before the removal, so a write under way in another thread keeps
    // its file. The error code overload keeps a failed removal from throwing, and only a real
    // removal is logged.
    if (base::isReplacingTemporary(name) && !base::isOwnReplacingTemporary(name) && fs::remove(entry.path(), ec))
    {
        LOG_INFO("FileDriver removed '{}', left by an interrupted write", entry.path().string());
    }
}
} // namespace

// The root is checked, or created, before m_root is set, and the sweep for leftovers runs last.
// Errors thrown by the filesystem calls themselves are filesystem_error, which also derives from
// std::runtime_error, so a caller needs one handler only.
FileDriver::FileDriver(const fs::path& path, bool create)
{
    LOG_DEBUG("Engine file driver init with path '{}' and create '{}'.", path.string(), create);

    if (!fs::exists(fs::status(path)))
    {
        if (!create)
        {
            throw std::runtime_error(fmt::format("Path '{}' does not exist", path.string()));
        }
        if (!fs::create_directories(path))
        {
            throw std::runtime_error(fmt::format("Path '{}' cannot be created", path.string()));
        }
    }
    if (!fs::is_directory(path))
    {
        throw std::runtime_error(fmt::format("Path '{}' is not a directory", path.string()));
    }
    m_root = path;

    // The iterator does not follow links to directories by default, so the sweep stays below the
    // root. Folders that may not be read are passed over and do not end construction.
    for (const auto& entry :
         fs::recursive_directory_iterator(m_root, fs::directory_options::skip_permission_denied))
    {
        removeStaleTemporary(entry);
    }
}

// Appends the name's parts to the root one by one: with root '/data' the name 'engine/status/0'
// becomes '/data/engine/status/0'. Nothing is looked up on disk.
fs::path FileDriver::pathOf(const base::Name& name) const
{
    auto path = m_root;
    for (const auto& part : name.parts())
    {
        path /= part;
    }
    return path;
}

// True for regular files only, links followed, so a collection's directory gives false. upsertDoc
// and deleteDoc both decide by this.
bool FileDriver::exists(const base::Name& name) const
{
    return fs::is_regular_file(fs::status(pathOf(name)));
}

// The content is checked first, so a refusal leaves the disk untouched, without even a new folder.
// Anything already at the path, document or directory, refuses the creation.
std::optional<base::Error> FileDriver::createDoc(const base::Name& name, const json::Json& content)
{
    LOG_DEBUG("FileDriver createDoc name: '{}'.", name);
    const auto text = documentText(name, content, "FileDriver createDoc content: '{}'.");
    if (const auto* error = std::get_if<base::Error>(&text))
    {
        return *error;
    }

    const auto path = pathOf(name);
    if (fs::exists(fs::status(path)))
    {
        return makeError(fmt::format("File '{}' already exists", path.string()));
    }

    const auto dir = path.parent_path();
    std::error_code ec;
    // create_directories also returns false when the folders are already there, so the error code
    // is what tells a failure.
    if (!fs::create_directories(dir, ec) && ec)
    {
        return makeError(
            fmt::format("Directory '{}' could not be created: ({}) {}", dir.string(), ec.value(), ec.message()));
    }
    return writeDocument(m_root, path, std::get<std::string>(text));
}

// Reads the whole file, looks for a repeated member in the raw text and only then parses it. The
// raw text is needed because the question concerns what was written, not what a parser made of it.
// Exceptions from either step become an error naming the file.
std::variant<json::Json, base::Error> FileDriver::readDoc(const base::Name& name) const
{
    LOG_DEBUG("FileDriver readDoc name: '{}'.", name);
    const auto path = pathOf(name);
    if (auto error = requireFile(path))
    {
        return *error;
    }

    std::ifstream file(path, std::ios::binary);
    const std::string text {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    try
    {
        // A name written twice by hand would leave each reader its own member of the two.
        if (const auto repeated = json::repeatedMember(text))
        {
            return makeError(fmt::format("File '{}' could not be parsed: {}", path.string(), *repeated));
        }
        return json::Json(std::string_view {text});
    }
    catch (const std::exception& e)
    {
        return makeError(fmt::format("File '{}' could not be parsed: {}", path.string(), e.what()));
    }
}

// Duplicate keys are reported even when the document is missing, because the content is checked
// before the path. No folder is created here.
std::optional<base::Error> FileDriver::updateDoc(const base::Name& name, const json::Json& content)
{
    LOG_DEBUG("FileDriver updateDoc name: '{}'.", name);
    const auto text = documentText(name, content, "FileDriver updateDoc content: '{}'.");
    if (const auto* error = std::get_if<base::Error>(&text))
    {
        return *error;
    }

    const auto path = pathOf(name);
    if (auto error = requireFile(path))
    {
        return error;
    }
    return writeDocument(m_root, path, std::get<std::string>(text));
}

// A directory at the path is no document to exists, so the call goes to createDoc, which refuses
// it as already existing.
std::optional<base::Error> FileDriver::upsertDoc(const base::Name& name, const json::Json& content)
{
    LOG_DEBUG("FileDriver upsertDoc name: '{}'.", name);
    return exists(name) ? updateDoc(name, content) : createDoc(name, content);
}

// Removes the document, then the folders this leaves empty, from the innermost outwards. It stops
// at the first folder that still holds something.
std::optional<base::Error> FileDriver::deleteDoc(const base::Name& name)
{
    LOG_DEBUG("FileDriver deleteDoc name: '{}'.", name);
    const auto path = pathOf(name);
    if (!exists(name))
    {
        return makeError(fmt::format("File '{}' does not exist", path.string()));
    }

    std::error_code ec;
    // remove returns false without an error when the file is already gone; that counts as deleted.
    if (!fs::remove(path, ec) && ec)
    {
        return makeError(
            fmt::format("File '{}' could not be removed: ({}) {}", path.string(), ec.value(), ec.message()));
    }

    // Walk up the name's own directories only, so the root is never touched
    // whatever form its path was given in.
    auto dir = path.parent_path();
    // Stale temporaries are cleared first, or one left by a crash would keep the folder for good.
    // Those of a write under way in this process stay, and so does their folder.
    const auto emptied = [](const fs::path& folder)
    {
        for (const auto& entry : fs::directory_iterator(folder))
        {
            removeStaleTemporary(entry);
        }
        return fs::is_empty(folder);
    };
    // One step for each part but the last: 'a/b/0' has three parts, so at most 'a/b' and then 'a'
    // go. A name of one part, like 'top', gives 0 and skips the loop. The name must have at least
    // one part, as the subtraction is unsigned.
    for (auto levels = name.parts().size() - 1; levels > 0 && emptied(dir); --levels)
    {
        if (!fs::remove(dir, ec) && ec)
        {
            // The document itself is gone by now, which the message says so that the caller does
            // not take it for still present.
            return makeError(fmt::format(
                "File '{}' was successfully removed but its parent directory '{}' could not be removed: ({}) {}",
                name,
                dir.string(),
                ec.value(),
                ec.message()));
        }
        dir = dir.parent_path();
    }
    return std::nullopt;
}

// Lists one level only, documents and sub-collections alike, in the order the directory gives
// them, which is unspecified.
std::variant<std::vector<base::Name>, base::Error> FileDriver::readCol(const base::Name& name) const
{
    LOG_DEBUG("FileDriver readCol name: '{}'.", name);
    const auto path = pathOf(name);
    const auto status = fs::status(path);
    if (!fs::exists(status))
    {
        return makeError(fmt::format("File '{}' does not exist", path.string()));
    }
    if (!fs::is_directory(status))
    {
        return makeError(fmt::format("File '{}' is not a directory", path.string()));
    }

    std::vector<base::Name> children;
    for (const auto& entry : fs::directory_iterator(path))
    {
        const auto fileName = entry.path().filename().string();
        // Passed over before a name is built, so a write under way or interrupted causes no
        // warning.
        if (base::isReplacingTemporary(fileName))
        {
            continue;
        }
        auto parts = name.parts();
        parts.push_back(fileName);
        try
        {
            // The constructor throws for a file name that cannot be part of a document name. The
            // entry is then skipped, so that one stray file does not hide the rest of the
            // collection.
            children.emplace_back(std::move(parts));
        }
        catch (const std::runtime_error& e)
        {
            LOG_WARNING("FileDriver readCol skips '{}': {}", entry.path().string(), e.what());
        }
    }
    return children;
}
} // namespace store::drivers
