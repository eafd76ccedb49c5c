// The manager-mode log writer: configuration, replaceable system calls and the record
// append.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <kelto_paths/kelto_paths.h>

struct stat;

namespace base::logging
{
struct ManagerLogConfig
{
    std::string plainLogPath {KELTO_LOG_FILE};
    std::string jsonLogPath {KELTO_JSON_LOG_FILE};
    bool writePlain {true};
    bool writeJson {false};
    bool writeStderr {true};
    std::string logGroup {"kelto-manager"};
};

// Operations of the writer; an empty member is replaced by its system default
// when installed.
struct ManagerLogDeps
{
    std::function<std::string()> timestamp;
    std::function<int()> getPid;
    std::function<bool()> isRoot;
    std::function<std::optional<gid_t>(const std::string&)> groupId;
    std::function<int(const char*, int, mode_t)> open;
    std::function<int(int, struct stat*)> fstat;
    std::function<int(int, uid_t, gid_t)> fchown;
    std::function<int(int, mode_t)> fchmod;
    std::function<ssize_t(int, const char*, size_t)> write;
    std::function<int(int)> close;
};

// Installs or replaces the configuration; records before the first call are dropped.
void setManagerLogDeps(const ManagerLogConfig& config, ManagerLogDeps deps);

// Appends one record to the configured files and standard error. Never throws
// and leaves errno unchanged.
void writeManagerLog(int32_t level,
                     std::string_view tag,
                     const char* file,
                     int32_t line,
                     const char* function,
                     std::string_view message) noexcept;

// 0 normal, 1 debug, 2 trace.
int32_t getDebugLevel();
void setDebugLevel(int32_t level);

// Opens the log at path for appending: a lone regular file, created with mode 0660 and the
// configured group. A descriptor, or -1 with errno.
int openManagerLog(const ManagerLogConfig& config, const ManagerLogDeps& deps, const char* path);

// The descriptor when it is a regular file with one link; else closes it and
// answers -1 with EINVAL (and a one-time warning on standard error).
int openLoneRegularFile(const ManagerLogDeps& deps, int fd);
} // namespace base::logging
