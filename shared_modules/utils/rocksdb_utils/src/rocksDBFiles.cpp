// RocksDB's info lines into a bounded log of our own, and stale info logs removed.
#include "rocksdb_utils/rocksDBFiles.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/time.h>
#include <system_error>
#include <utility>
#include <vector>

#include <rocksdb/env.h>

namespace Utils
{
namespace
{
namespace fs = std::filesystem;

// Checked after a line is written, so a file can pass the limit by the length of its last line.
// With two files kept, the logs take about 8 MiB.
constexpr long MAX_INFO_LOG_BYTES = 4 * 1024 * 1024;
constexpr const char* INFO_LOG = "LOG";
constexpr const char* PREVIOUS_INFO_LOG = "LOG.old";

// At most 19 digits are accepted. The largest such number, 9999999999999999999, still fits in 64
// bits, so the std::stoull call in retireStaleDatabaseFiles cannot overflow.
bool isNumber(const std::string& text)
{
    return !text.empty() && text.size() < 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Two files at most, "LOG" and the one before it (the last run's, or the first part of a long
// run's): a line that cannot be written is dropped, the database goes on.
class BoundedInfoLog : public rocksdb::Logger
{
public:
    explicit BoundedInfoLog(fs::path directory)
        : m_directory(std::move(directory))
    {
        std::lock_guard lock(m_mutex);
        rotate();
    }

    ~BoundedInfoLog() override
    {
        std::lock_guard lock(m_mutex);
        closeFile();
    }

    using rocksdb::Logger::Logv;
    // RocksDB's overload with a log level ends up in this one, which receives the final format and
    // arguments. The lock keeps the time stamp, text and line end of one call together when
    // several threads log.
    void Logv(const char* format, va_list args) override
    {
        struct timeval now {};
        gettimeofday(&now, nullptr);
        struct tm parts {};
        localtime_r(&now.tv_sec, &parts);
        std::lock_guard lock(m_mutex);
        // The file is null when rotate() could not open it; lines are then dropped.
        if (!m_file)
        {
            return;
        }
        fprintf(m_file,
                "%04d/%02d/%02d-%02d:%02d:%02d.%06ld ",
                parts.tm_year + 1900,
                parts.tm_mon + 1,
                parts.tm_mday,
                parts.tm_hour,
                parts.tm_min,
                parts.tm_sec,
                static_cast<long>(now.tv_usec));
        vfprintf(m_file, format, args);
        fputc('\n', m_file);
        // Flushing per line keeps the file current if the process dies.
        fflush(m_file);
        if (ftell(m_file) > MAX_INFO_LOG_BYTES)
        {
            closeFile();
            rotate();
        }
    }

    void Flush() override
    {
        std::lock_guard lock(m_mutex);
        if (m_file)
        {
            fflush(m_file);
        }
    }

private:
    // Expects m_mutex held and the current file closed, as opening overwrites m_file.
    void rotate()
    {
        std::error_code ignored;
        // Replaces an existing LOG.old. The error is ignored because a first run has no LOG to
        // rename.
        fs::rename(m_directory / INFO_LOG, m_directory / PREVIOUS_INFO_LOG, ignored);
        m_file = fopen((m_directory / INFO_LOG).c_str(), "we");
    }

    void closeFile()
    {
        if (m_file)
        {
            fclose(m_file);
            m_file = nullptr;
        }
    }

    const fs::path m_directory;
    std::mutex m_mutex;
    FILE* m_file {nullptr};
};
} // namespace

// Constructing the log rotates at once, so call this once per open: a second call on the same path
// would push the previous run's log out of LOG.old.
void boundDatabaseFiles(rocksdb::DBOptions& options, const std::string& path)
{
    options.info_log = std::make_shared<BoundedInfoLog>(path);
}

void retireStaleDatabaseFiles(const std::string& path)
{
    // Removal waits for a second pass because directory order is unspecified and the newest number
    // is known only after the full scan. With an empty 000004.log, an empty 000007.log and a
    // filled 000009.log, newest is 9 and the first two are removed.
    std::vector<std::pair<std::uint64_t, fs::path>> emptyLogs;
    std::uint64_t newest = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path, error))
    {
        const auto name = entry.path().filename().string();
        const auto stem = entry.path().stem().string();
        // The added dot spares LOG.old itself, which BoundedInfoLog still uses, and matches names
        // such as LOG.old.12.
        if (name.rfind(std::string(PREVIOUS_INFO_LOG) + ".", 0) == 0)
        {
            fs::remove(entry.path(), error);
        }
        else if (entry.path().extension() == ".log" && isNumber(stem) && entry.is_regular_file(error))
        {
            const std::uint64_t number = std::stoull(stem);
            newest = std::max(newest, number);
            // A failed size query returns the largest value, not 0, so a file whose size is
            // unknown is kept.
            if (entry.file_size(error) == 0)
            {
                emptyLogs.emplace_back(number, entry.path());
            }
        }
    }
    for (const auto& [number, log] : emptyLogs)
    {
        // Strictly less: a lone empty log is itself the newest and stays.
        if (number < newest)
        {
            fs::remove(log, error);
        }
    }
}
} // namespace Utils
