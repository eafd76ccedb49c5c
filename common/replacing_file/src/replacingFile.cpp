// ReplacingFile: the temporary's name, mode and owner, the write, fsyncs and rename.
#include <replacing_file/replacingFile.hpp>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <whole_write/writeWhole.hpp>

namespace fs = std::filesystem;

namespace base
{
namespace
{
// Shared by the making of names and by isReplacingTemporary, so the two must change together.
constexpr std::string_view TEMP_PREFIX = ".tmp.";
// Ends a loop of links: 40 links are followed and a 41st is refused.
constexpr int MAX_LINK_HOPS = 40;

// Reads errno, so it has to run before any cleanup that may change it.
std::error_code lastError()
{
    return {errno, std::system_category()};
}

// Differs between processes that share a pid, such as restarts in a container.
const std::string& processTag()
{
    static const std::string tag = []
    {
        // Drawn once per process and padded to the eight digits allHex demands: 0xbeef becomes
        // "0000beef".
        std::random_device random;
        return fmt::format("{:08x}", random());
    }();
    return tag;
}

// ".tmp.<pid>.<tag>.<n>": short whatever the target's name is.
std::string ownPrefix()
{
    // The pid is read at each call, so a forked child that inherits the tag still gets a prefix of
    // its own. The closing dot ends the tag for the comparison in isOwnReplacingTemporary.
    return fmt::format("{}{}.{}.", TEMP_PREFIX, ::getpid(), processTag());
}

bool allDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool allHex(std::string_view text)
{
    return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The result reads like "Cannot write 'a': (28) No space left on device".
ReplaceFailure failure(ReplaceFailure::Stage stage, std::error_code code, std::string what)
{
    auto message = fmt::format("{}: ({}) {}", what, code.value(), code.message());
    return ReplaceFailure {stage, code, std::move(message)};
}

// A bare file name has an empty parent, which open() would not take as a directory, so it becomes
// ".".
fs::path directoryOf(const fs::path& file)
{
    auto dir = file.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// Compares path text alone, so both sides must be canonical already. With root /srv/a,
// /srv/a/etc/x gives "etc/x" and is inside, /srv/ab/x gives "../ab/x" and is not; the root itself
// gives "." and is not inside either.
bool inside(const fs::path& path, const fs::path& root)
{
    const auto relative = path.lexically_relative(root);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Follows a chain of links, dangling ones included, to the file it ends at.
std::variant<fs::path, ReplaceFailure> resolveLink(const fs::path& link, const ReplaceOptions& options)
{
    fs::path current = link;
    std::error_code ec;
    for (int hop = 0; fs::is_symlink(fs::symlink_status(current, ec)); ++hop)
    {
        if (hop == MAX_LINK_HOPS)
        {
            return failure(ReplaceFailure::Stage::Refused,
                           std::make_error_code(std::errc::too_many_symbolic_link_levels),
                           fmt::format("Cannot follow the link '{}'", link.string()));
        }
        const auto next = fs::read_symlink(current, ec);
        if (ec)
        {
            return failure(
                ReplaceFailure::Stage::Refused, ec, fmt::format("Cannot read the link '{}'", current.string()));
        }
        // A relative link counts from the folder of the link, not the current directory: /a/l
        // pointing to ../b/f becomes /a/../b/f.
        current = next.is_absolute() ? next : directoryOf(current) / next;
    }
    // Resolves links among the folders and the ".." parts, and accepts a file that does not exist
    // yet, so a dangling link can be written through.
    auto resolved = fs::weakly_canonical(current, ec);
    if (ec)
    {
        return failure(ReplaceFailure::Stage::Refused, ec, fmt::format("Cannot follow the link '{}'", link.string()));
    }
    if (!options.allowedRoot.empty())
    {
        // The root is resolved the same way, as a root reached through a link would otherwise
        // match no resolved path.
        const auto root = fs::weakly_canonical(options.allowedRoot, ec);
        if (ec || !inside(resolved, root))
        {
            return ReplaceFailure {ReplaceFailure::Stage::Refused,
                                   std::make_error_code(std::errc::operation_not_permitted),
                                   fmt::format("'{}' is a symbolic link to '{}', outside '{}'",
                                               link.string(),
                                               resolved.string(),
                                               options.allowedRoot.string())};
        }
    }
    return resolved;
}

int flush(const std::function<int(int, bool)>& sync, int fd, bool directory)
{
    return sync ? sync(fd, directory) : ::fsync(fd);
}

// The rename is only durable once the directory entry is on disk too.
std::optional<ReplaceFailure> syncDirectory(const fs::path& dir, const std::function<int(int, bool)>& sync)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::optional<ReplaceFailure> result;
    // A directory that cannot be opened is also Unsynced: the rename is already done by now.
    if (fd < 0 || flush(sync, fd, true) != 0)
    {
        result = failure(
            ReplaceFailure::Stage::Unsynced, lastError(), fmt::format("Could not flush directory '{}'", dir.string()));
    }
    if (fd >= 0)
    {
        ::close(fd);
    }
    return result;
}

// The fallback where the folder takes no new file: what a plain rewrite does.
std::optional<ReplaceFailure> writeInPlace(const fs::path& target, std::string_view content)
{
    // O_TRUNC empties the target before the new content is in it, so a failure or crash here can
    // leave it partial. An existing file keeps its owner and mode.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        return failure(ReplaceFailure::Stage::Open, lastError(), fmt::format("Cannot open '{}'", target.string()));
    }
    std::optional<ReplaceFailure> result;
    if (!writeWhole(fd, content) || ::fsync(fd) != 0)
    {
        result = failure(ReplaceFailure::Stage::Write, lastError(), fmt::format("Cannot write '{}'", target.string()));
    }
    // Close can report a late write error; an earlier failure is kept in preference to it.
    if (::close(fd) != 0 && !result)
    {
        result = failure(ReplaceFailure::Stage::Write, lastError(), fmt::format("Cannot write '{}'", target.string()));
    }
    return result;
}
} // namespace

ReplacingFile::ReplacingFile(int fd, fs::path target, fs::path temporary, std::function<int(int, bool)> sync)
    : m_fd(fd)
    , m_target(std::move(target))
    , m_temporary(std::move(temporary))
    , m_sync(std::move(sync))
{
}

// The source is left with -1, so its destructor does not remove the temporary that now belongs to
// this object.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_target(std::move(other.m_target))
    , m_temporary(std::move(other.m_temporary))
    , m_sync(std::move(other.m_sync))
{
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept
{
    if (this != &other)
    {
        // A replacement still in progress here is dropped before the new one is taken over;
        // without the self check, that would destroy the very one being assigned.
        discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_target = std::move(other.m_target);
        m_temporary = std::move(other.m_temporary);
        m_sync = std::move(other.m_sync);
    }
    return *this;
}

ReplacingFile::~ReplacingFile()
{
    discard();
}

// An open m_fd is the mark of an unfinished replacement. commit() and moves set it to -1, and the
// temporary's name is then left alone.
void ReplacingFile::discard() noexcept
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
        ::unlink(m_temporary.c_str());
    }
}

std::variant<ReplacingFile, ReplaceFailure> ReplacingFile::open(const fs::path& target, const ReplaceOptions& options)
{
    // Shared by all threads of the process, so simultaneous replacements get different names.
    static std::atomic<uint64_t> s_counter {0};

    fs::path real = target;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec)))
    {
        auto resolved = resolveLink(target, options);
        if (auto* refused = std::get_if<ReplaceFailure>(&resolved))
        {
            return std::move(*refused);
        }
        real = std::get<fs::path>(std::move(resolved));
    }

    struct stat old {};
    // Follows links and leaves old zeroed when it fails; the target then counts as new, whatever
    // the reason.
    const bool replacing = ::stat(real.c_str(), &old) == 0;
    const bool setMode = replacing || options.newFileMode.has_value();

    const auto dir = directoryOf(real);
    const auto prefix = ownPrefix();
    int fd = -1;
    fs::path temporary;
    do
    {
        // A name already taken moves on to the next number; another error ends the loop.
        temporary = dir / (prefix + std::to_string(s_counter++));
        // Private until it has its final mode: nothing can open it wider first.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, setMode ? 0600 : 0666);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0)
    {
        return failure(ReplaceFailure::Stage::Open,
                       lastError(),
                       fmt::format("Cannot create a temporary file in '{}'", dir.string()));
    }
    // From here the object owns descriptor and temporary, so each failing return below removes
    // both. real and temporary are moved from, which is why the messages use m_target.
    ReplacingFile file(fd, std::move(real), std::move(temporary), options.sync);

    // Owner first: changing it may clear set-user-ID and set-group-ID bits.
    struct stat made {};
    // Ownership is changed just when it differs, so a user without privileges can replace a file
    // of their own.
    if (replacing && ::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)
        && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    {
        return failure(ReplaceFailure::Stage::Open,
                       lastError(),
                       fmt::format("Cannot give the owner of '{}' to its replacement", file.m_target.string()));
    }
    // The mask drops the file type and keeps the special bits: 0100640 gives 0640. fchmod ignores
    // the umask, so the mode arrives exactly; the 0 is not applied, as setMode is false in that
    // case.
    const mode_t mode = replacing ? (old.st_mode & 07777) : options.newFileMode.value_or(0);
    if (setMode && ::fchmod(fd, mode) != 0)
    {
        return failure(ReplaceFailure::Stage::Open,
                       lastError(),
                       fmt::format("Cannot give the mode of '{}' to its replacement", file.m_target.string()));
    }
    return file;
}

std::optional<ReplaceFailure> ReplacingFile::commit()
{
    // The error is captured before unlink can overwrite errno.
    const auto writeFailure = [this]
    {
        auto result = failure(ReplaceFailure::Stage::Write, lastError(), fmt::format("Cannot write '{}'", m_target.string()));
        ::unlink(m_temporary.c_str());
        return result;
    };
    // Reached by a second commit or on a moved-from object.
    if (m_fd < 0)
    {
        errno = EBADF;
        return writeFailure();
    }
    // Taken out of the object first, so the destructor neither closes the descriptor again nor
    // unlinks the name.
    const int fd = std::exchange(m_fd, -1);
    if (flush(m_sync, fd, false) != 0)
    {
        auto result = writeFailure();
        ::close(fd);
        return result;
    }
    // The file is closed before the rename, so that an error reported by close still leaves the
    // old target in place.
    if (::close(fd) != 0 || ::rename(m_temporary.c_str(), m_target.c_str()) != 0)
    {
        return writeFailure();
    }
    return syncDirectory(directoryOf(m_target), m_sync);
}

std::optional<ReplaceFailure>
replaceFile(const fs::path& target, std::string_view content, const ReplaceOptions& options, bool inPlaceFallback)
{
    auto opened = ReplacingFile::open(target, options);
    if (auto* failed = std::get_if<ReplaceFailure>(&opened))
    {
        const auto code = failed->code.value();
        // The stage matters as much as the code: a link outside the allowed root also carries
        // EPERM, but as Refused, and must not be written through. Open also covers an owner that
        // could not be given to the temporary; writing in place then keeps that owner.
        if (inPlaceFallback && failed->stage == ReplaceFailure::Stage::Open && (code == EACCES || code == EPERM))
        {
            return writeInPlace(target, content);
        }
        return std::move(*failed);
    }
    auto& file = std::get<ReplacingFile>(opened);
    // The failure is built before opened is destroyed, which removes the temporary and leaves the
    // target as it was.
    if (!writeWhole(file.fd(), content))
    {
        return failure(
            ReplaceFailure::Stage::Write, lastError(), fmt::format("Cannot write '{}'", file.target().string()));
    }
    return file.commit();
}

bool isReplacingTemporary(std::string_view fileName)
{
    if (!fileName.starts_with(TEMP_PREFIX))
    {
        return false;
    }
    fileName.remove_prefix(TEMP_PREFIX.size());
    const auto first = fileName.find('.');
    // Without a first dot this searches from npos and finds nothing, so one test below covers both
    // missing dots.
    const auto second = fileName.find('.', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos)
    {
        return false;
    }
    // For ".tmp.4242.0000beef.7" the dots are at 4 and 13 of the rest, giving "4242", "0000beef"
    // and "7". A further dot would fail allDigits on the last part.
    return allDigits(fileName.substr(0, first)) && allHex(fileName.substr(first + 1, second - first - 1))
           && allDigits(fileName.substr(second + 1));
}

// The prefix holds both pid and tag, so a file left by an earlier process with the same pid is
// told apart by its tag.
bool isOwnReplacingTemporary(std::string_view fileName)
{
    return isReplacingTemporary(fileName) && fileName.starts_with(ownPrefix());
}
} // namespace base
