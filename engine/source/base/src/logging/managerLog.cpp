// The manager-mode writer: the held log files, level words, and the plain and JSON
// records appended to the files and standard error.
#include <base/logging/managerLog.hpp>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <held_log_file/heldLogFile.hpp>
#include <line_format/lineFormat.hpp>
#include <base/process.hpp>
#include <base/utils/timeUtils.hpp>

namespace base::logging
{
namespace
{
// Renders each record as a JSON line, a plain line or both, and sends them to the outputs the
// configuration selects. setManagerLogDeps must run first, since writeManagerLog returns at once
// until g_configured is set. One mutex in WriterState guards the configuration, the replaceable
// system calls and both held files, so records of several threads are written one after another.
// The debug level is a separate atomic, read without that lock.
constexpr size_t kMaxJsonDescription = 65535;

struct WriterState
{
    std::mutex mutex;
    ManagerLogConfig config;
    ManagerLogDeps deps;
    // Held open across lines, so that they still arrive with no descriptor left; they name the
    // paths of config.
    HeldLogFile plainFile {nullptr};
    HeldLogFile jsonFile {nullptr};

    // The caller must hold the mutex, because the opener reads config and deps.
    void append(HeldLogFile& file, std::string_view line)
    {
        file.append(line, [this](const char* path) { return openManagerLog(config, deps, path); });
    }
};

WriterState& state()
{
    // Never destroyed: log calls may come from other static destructors.
    static auto* instance = new WriterState();
    return *instance;
}

std::atomic<bool> g_configured {false};
std::atomic<int32_t> g_debugLevel {0};

// Only an empty function is replaced, so a caller can supply some of the calls and get the
// system's for the rest.
template<typename Op, typename Default>
void fill(Op& op, Default fallback)
{
    if (!op)
    {
        op = fallback;
    }
}

void fillDefaults(ManagerLogDeps& deps)
{
    fill(deps.timestamp, [] { return base::time::formatDateTime(base::time::nowSeconds(), false); });
    fill(deps.getPid, [] { return static_cast<int>(::getpid()); });
    fill(deps.isRoot, [] { return ::getuid() == 0; });
    // A failed group lookup becomes an empty result instead of an exception.
    fill(deps.groupId,
         [](const std::string& name) -> std::optional<gid_t>
         {
             try
             {
                 return base::process::getGroupId(name);
             }
             catch (...)
             {
                 return std::nullopt;
             }
         });
    fill(deps.open, [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); });
    fill(deps.fstat, [](int fd, struct stat* status) { return ::fstat(fd, status); });
    fill(deps.fchown, [](int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); });
    fill(deps.fchmod, [](int fd, mode_t mode) { return ::fchmod(fd, mode); });
    fill(deps.write, [](int fd, const char* data, size_t size) { return ::write(fd, data, size); });
    fill(deps.close, [](int fd) { return ::close(fd); });
}

struct LevelWords
{
    const char* plain;
    const char* json;
};

// Trace (0) and debug (1) share one word, as do error (4) and critical (5), so the output does not
// tell them apart. 2 and unlisted values give INFO.
LevelWords levelWords(int32_t level)
{
    switch (level)
    {
        case 0:
        case 1: return {"DEBUG", "debug"};
        case 3: return {"WARNING", "warning"};
        case 4:
        case 5: return {"ERROR", "error"};
        default: return {"INFO", "info"};
    }
}

// "/a/b/x.cpp" gives "x.cpp", a path with no slash is returned whole, and null gives an empty
// view. The result points into the argument.
std::string_view baseName(const char* file)
{
    if (file == nullptr)
    {
        return {};
    }
    const std::string_view path(file);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text fields are views that own nothing, so a Record must not outlive the call's arguments
// and the timestamp string it was built from.
struct Record
{
    std::string_view timestamp;
    std::string_view tag;
    int pid;
    std::string_view file;
    int32_t line;
    std::string_view function;
    LevelWords words;
    std::string_view message;
};

// Values of text fields go through appendJsonString, while keys and numbers are written directly.
// Only the message is given a length limit.
std::string jsonLine(const Record& r, bool detailed)
{
    std::string out;
    out.reserve(r.message.size() + 128);
    out += "{\"timestamp\":";
    appendJsonString(out, r.timestamp);
    out += ",\"tag\":";
    appendJsonString(out, r.tag);
    if (detailed)
    {
        fmt::format_to(std::back_inserter(out), ",\"pid\":{},\"file\":", r.pid);
        appendJsonString(out, r.file);
        fmt::format_to(std::back_inserter(out), ",\"line\":{},\"routine\":", r.line);
        appendJsonString(out, r.function);
    }
    out += ",\"level\":";
    appendJsonString(out, r.words.json);
    out += ",\"description\":";
    appendJsonString(out, r.message, kMaxJsonDescription);
    out += "}\n";
    return out;
}

// With detail a line reads like "TIME tag[42] x.cpp:10 at run(): INFO: text", without it "TIME
// tag: INFO: text". Text from the caller is escaped; the timestamp and level word are added as
// they are.
std::string plainLine(const Record& r, bool detailed)
{
    std::string out;
    out.reserve(r.message.size() + 128);
    out += r.timestamp;
    out += ' ';
    appendEscapedPlain(out, r.tag);
    if (detailed)
    {
        fmt::format_to(std::back_inserter(out), "[{}] ", r.pid);
        appendEscapedPlain(out, r.file);
        fmt::format_to(std::back_inserter(out), ":{} at ", r.line);
        appendEscapedPlain(out, r.function);
        out += "(): ";
    }
    else
    {
        out += ": ";
    }
    out += r.words.plain;
    out += ": ";
    appendEscapedPlain(out, r.message);
    out += '\n';
    return out;
}

// Puts errno back when the scope ends, so code that logs between a failed call and its own look at
// errno still sees the first value. Copying is barred because a copy would restore it a second
// time.
class ErrnoGuard
{
public:
    ErrnoGuard()
        : m_saved(errno)
    {
    }
    ~ErrnoGuard() { errno = m_saved; }
    ErrnoGuard(const ErrnoGuard&) = delete;
    ErrnoGuard& operator=(const ErrnoGuard&) = delete;

private:
    int m_saved;
};
} // namespace

void setManagerLogDeps(const ManagerLogConfig& config, ManagerLogDeps deps)
{
    fillDefaults(deps);
    WriterState& s = state();
    std::lock_guard lock(s.mutex);
    // The old files are closed before config changes, since they name its paths. The new ones are
    // made after the assignment, so that c_str() points into the strings kept in the state and not
    // into the argument.
    s.plainFile.close();
    s.jsonFile.close();
    s.config = config;
    s.deps = std::move(deps);
    s.plainFile = HeldLogFile(s.config.plainLogPath.c_str());
    s.jsonFile = HeldLogFile(s.config.jsonLogPath.c_str());
    // Set last, so a writer that sees true finds the state filled in.
    g_configured.store(true);
}

void writeManagerLog(int32_t level,
                     std::string_view tag,
                     const char* file,
                     int32_t line,
                     const char* function,
                     std::string_view message) noexcept
{
    if (!g_configured.load(std::memory_order_acquire))
    {
        return;
    }
    // Made before any work that can change errno, and it covers each return below.
    const ErrnoGuard errnoGuard;
    const int32_t debug = g_debugLevel.load(std::memory_order_relaxed);
    // The level is tested here as well because logMessage passes messages on without a test: trace
    // needs debug level 2, debug needs 1.
    if ((level == 0 && debug < 2) || (level == 1 && debug < 1))
    {
        return;
    }

    try
    {
        WriterState& s = state();
        std::lock_guard lock(s.mutex);
        const bool detailed = debug > 0;
        // Kept in a named string because the record only views it; a temporary would be gone
        // before the lines are built.
        const std::string timestamp = s.deps.timestamp();
        const Record record {timestamp,
                             tag,
                             detailed ? s.deps.getPid() : 0,
                             baseName(file),
                             line,
                             function == nullptr ? std::string_view() : std::string_view(function),
                             levelWords(level),
                             message};

        if (s.config.writeJson)
        {
            s.append(s.jsonFile, jsonLine(record, detailed));
        }
        // Saves building the plain line when neither output wants it.
        if (!s.config.writePlain && !s.config.writeStderr)
        {
            return;
        }
        const std::string plain = plainLine(record, detailed);
        if (s.config.writePlain)
        {
            s.append(s.plainFile, plain);
        }
        if (s.config.writeStderr)
        {
            s.deps.write(STDERR_FILENO, plain.data(), plain.size());
        }
    }
    catch (...)
    {
        // A record that cannot be formatted or written is dropped.
    }
}

int32_t getDebugLevel()
{
    // Relaxed order is enough because the number stands alone and no other data is published
    // through it.
    return g_debugLevel.load(std::memory_order_relaxed);
}

void setDebugLevel(int32_t level)
{
    g_debugLevel.store(level, std::memory_order_relaxed);
}
} // namespace base::logging
