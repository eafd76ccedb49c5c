// Reads and atomically replaces the CA publication record, the file that keeps
// the vouched bundle generation across restarts; the CA source owns it.
#include "portald/listener_certs/caPublicationRecord.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <replacing_file/replacingFile.hpp>
#include <nlohmann/json.hpp>

namespace portald::http
{

namespace
{

// The record is one short JSON object; a larger file is not one we wrote.
constexpr uint64_t kRecordReadCap = 4096;

// Returns an empty string when the path cannot be resolved, for example because the file does not
// exist yet.
std::string resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// The caller must set errno to 0 before the call it checks, or an old value would be taken for the
// cause.
int errnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

} // namespace

// "record" gives ".", "/record" gives "/" and "/a/b/record" gives "/a/b".
std::string parentDirectory(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes paths comparable even before the file exists, by resolving the directory and adding the
// last part again. If /a links to /b and /a/record is missing, the result is /b/record. When the
// directory cannot be resolved either, the path comes back unchanged.
std::string canonicalPath(const std::string& path)
{
    if (path.empty())
    {
        return {};
    }
    if (std::string full = resolved(path); !full.empty())
    {
        return full;
    }
    std::string directory = resolved(parentDirectory(path));
    if (directory.empty())
    {
        return path;
    }
    const std::size_t slash = path.rfind('/');
    // The root already ends in a slash, and a second one would spoil the comparison of paths.
    if (directory.back() != '/')
    {
        directory += '/';
    }
    return directory + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// Creates only the last directory level, so a missing parent gives false. An existing directory
// keeps its mode.
bool ensureRecordDirectory(const std::string& recordPath)
{
    if (recordPath.empty())
    {
        return false;
    }
    const std::string directory = parentDirectory(recordPath);
    if (directory == "." || directory == "/")
    {
        return true;
    }
    if (::mkdir(directory.c_str(), 0750) == 0)
    {
        // The umask may have narrowed it.
        ::chmod(directory.c_str(), 0750);
        return true;
    }
    return errno == EEXIST;
}

CaPublicationRecord::CaPublicationRecord(std::string path, RecordIo io)
    : m_path(std::move(path))
    , m_io(std::move(io))
{
}

// Compares resolved paths, so a symbolic link from one to the other is noticed. store relies on
// this to avoid overwriting the bundle with the record. An empty path matches nothing.
bool CaPublicationRecord::aliases(const std::string& bundlePath) const
{
    return !m_path.empty() && !bundlePath.empty() && canonicalPath(bundlePath) == canonicalPath(m_path);
}

bool CaPublicationRecord::fail(int error)
{
    m_lastError = error;
    return false;
}

// Returns true once the new record is in place. The caller must still look at the last error,
// which is not 0 when only the final flush failed.
bool CaPublicationRecord::store(const Entry& entry)
{
    if (m_path.empty() || aliases(entry.bundlePath))
    {
        return fail(EINVAL);
    }
    std::string text;
    try
    {
        nlohmann::ordered_json record;
        record["bundle_path"] = entry.bundlePath;
        record["file_sha256"] = entry.fileSha256;
        record["publication"] = entry.publication;
        record["version"] = 1;
        // Turning the object into text is what throws on a path that is not UTF-8, so it has to
        // stay inside the try block.
        text = record.dump();
    }
    catch (const nlohmann::json::exception&)
    {
        // A bundle path that is not UTF-8 cannot be written as JSON.
        return fail(EILSEQ);
    }

    base::ReplaceOptions options;
    options.newFileMode = 0640;
    options.sync = m_io.sync;
    auto opened = base::ReplacingFile::open(m_path, options);
    if (auto* failed = std::get_if<base::ReplaceFailure>(&opened))
    {
        return fail(failed->code.value() != 0 ? failed->code.value() : EIO);
    }
    auto& file = std::get<base::ReplacingFile>(opened);

    std::size_t written = 0;
    // A write may take only part of the text. If 150 of 200 bytes are accepted, the next round
    // writes the remaining 50 from offset 150.
    while (written < text.size())
    {
        errno = 0;
        const ssize_t n = m_io.write ? m_io.write(file.fd(), text.data() + written, text.size() - written)
                                     : ::write(file.fd(), text.data() + written, text.size() - written);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return fail(errnoOr(EIO));
        }
        // Treated as an error, since trying again after zero bytes could loop forever.
        if (n == 0)
        {
            return fail(EIO);
        }
        written += static_cast<std::size_t>(n);
    }
    // The record's mode whatever an older file had.
    errno = 0;
    if (::fchmod(file.fd(), 0640) != 0)
    {
        return fail(errnoOr(EIO));
    }
    const auto failure = file.commit();
    const int error = failure ? (failure->code.value() != 0 ? failure->code.value() : EIO) : 0;
    // Unsynced is the one failure at which the new record is already in place, so it counts as
    // stored.
    if (failure && failure->stage != base::ReplaceFailure::Stage::Unsynced)
    {
        return fail(error);
    }
    // Replaced; a folder that could not be flushed is only reported.
    m_lastError = error;
    return true;
}

// Without a path or a record file the outcome keeps its default status, which is not a failure.
// Loaded is set only after the fields, their values and the bundle path have all been checked.
LoadOutcome CaPublicationRecord::load(const std::string& bundlePath) const
{
    LoadOutcome outcome;
    if (m_path.empty())
    {
        return outcome;
    }
    if (aliases(bundlePath))
    {
        outcome.status = LoadStatus::Foreign;
        outcome.error = EINVAL;
        return outcome;
    }
    std::string text;
    const ReadResult read = m_io.read ? m_io.read(m_path, kRecordReadCap, text)
                                      : readFileBounded(m_path, kRecordReadCap, text);
    switch (read.cause)
    {
        case ReadCause::Ok: break;
        case ReadCause::OverCap: outcome.status = LoadStatus::Malformed; return outcome;
        case ReadCause::CannotOpen:
            // A missing file or directory is normal before the first store and must not look like
            // an unreadable record, which would make the source distrust it.
            if (read.error == ENOENT || read.error == ENOTDIR)
            {
                return outcome;
            }
            [[fallthrough]];
        default:
            outcome.status = LoadStatus::Unreadable;
            outcome.error = read.error;
            return outcome;
    }

    // Set in advance, so the early returns for bad content below report Malformed without setting
    // it again.
    outcome.status = LoadStatus::Malformed;
    // The last argument turns exceptions off; bad JSON gives a discarded value instead.
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object())
    {
        return outcome;
    }
    const auto version = record.find("version");
    const auto path = record.find("bundle_path");
    const auto sha = record.find("file_sha256");
    const auto publication = record.find("publication");
    // Presence and type are tested first because the typed reads below throw on a value of another
    // kind.
    if (version == record.end() || path == record.end() || sha == record.end() || publication == record.end()
        || !version->is_number_integer() || !path->is_string() || !sha->is_string()
        || !publication->is_number_integer())
    {
        return outcome;
    }
    // Exactly 1: a larger number does not wrap round to it.
    if ((version->is_number_unsigned() ? version->get<uint64_t>() != 1 : version->get<int64_t>() != 1))
    {
        return outcome;
    }
    // An unsigned value above the int64_t maximum is refused along with negative ones, because the
    // cast at the end could not hold it: 9223372036854775808 is one too large.
    const bool negative = publication->is_number_unsigned()
                              ? publication->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                              : publication->get<int64_t>() < 0;
    const std::string& recordedPath = path->get_ref<const std::string&>();
    const std::string& recordedSha = sha->get_ref<const std::string&>();
    if (recordedPath.empty() || recordedSha.empty() || negative)
    {
        return outcome;
    }
    // A record about another bundle says nothing about this one, so its generation is not handed
    // over.
    if (canonicalPath(bundlePath) != canonicalPath(recordedPath))
    {
        outcome.status = LoadStatus::Foreign;
        return outcome;
    }
    outcome.status = LoadStatus::Loaded;
    outcome.bundlePath = recordedPath;
    outcome.fileSha256 = recordedSha;
    outcome.publication = publication->is_number_unsigned() ? static_cast<int64_t>(publication->get<uint64_t>())
                                                            : publication->get<int64_t>();
    return outcome;
}

} // namespace portald::http
