// base::replaceFile and base::ReplacingFile: a file replaced whole, old or new after a crash.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <sys/types.h>

// Replacing a file whole: the new content goes to a temporary file beside the
// target under a short name, which takes the old file's mode and owner before
// anything is written to it, is flushed and renamed over the target, and the
// directory is flushed. Readers and a crash see the old file or the new one,
// and the rename changes nothing but the content.
namespace base
{
struct ReplaceOptions
{
    // A symbolic link at the target is written through, its target replaced
    // the same way. With a root set, a link leading outside it is refused.
    std::filesystem::path allowedRoot {};
    // Mode of a file that did not exist; unset, the umask decides.
    std::optional<mode_t> newFileMode {};
    // Flushes the file (directory false) or the folder holding it, like
    // fsync(2); unset, fsync. Tests make a flush fail through it.
    std::function<int(int fd, bool directory)> sync {};
};

struct ReplaceFailure
{
    enum class Stage
    {
        Refused, // a link leads outside the allowed root
        Open,    // no temporary file could be made (or given the old mode and owner)
        Write,   // writing, flushing or renaming failed
        Unsynced // replaced, but the directory entry could not be flushed
    };
    Stage stage;
    std::error_code code;
    std::string message; // what failed, with the paths and the system's error
};

// A replacement in progress: write to fd(), then commit(). Destroying it
// uncommitted removes the temporary file and leaves the target as it was.
class ReplacingFile
{
public:
    static std::variant<ReplacingFile, ReplaceFailure> open(const std::filesystem::path& target,
                                                           const ReplaceOptions& options = {});

    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&& other) noexcept;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    int fd() const { return m_fd; }
    // The file that is replaced: the target, or the file its link leads to.
    const std::filesystem::path& target() const { return m_target; }
    const std::filesystem::path& temporary() const { return m_temporary; }

    // Flushes, closes and renames the temporary over the target. On failure
    // the temporary is gone and the target as it was, but for Unsynced: then
    // the target has the new content, which a crash may still undo.
    std::optional<ReplaceFailure> commit();

private:
    ReplacingFile(int fd, std::filesystem::path target, std::filesystem::path temporary,
                  std::function<int(int, bool)> sync);
    void discard() noexcept;

    int m_fd {-1};
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    std::function<int(int, bool)> m_sync;
};

// The whole content in one call. With inPlaceFallback set, a folder that
// takes no new file (no write permission) gets the content written into the
// existing or new target directly instead.
std::optional<ReplaceFailure> replaceFile(const std::filesystem::path& target,
                                          std::string_view content,
                                          const ReplaceOptions& options = {},
                                          bool inPlaceFallback = false);

// Whether a directory entry is a temporary file of a replacement, and whether
// this very process made it (else it is left by a process that ended).
bool isReplacingTemporary(std::string_view fileName);
bool isOwnReplacingTemporary(std::string_view fileName);
} // namespace base
