// The rotating file sink: daily or interval and size rotation, reopening, and the
// compression worker for rotated files.
#include "dailyRotatingFileSink.hpp"

#include <cerrno>
#include <ctime>
#include <filesystem>

#include <spdlog/common.h>

#include <base/logging/compress.hpp>

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace logging
{
namespace
{
// Writes records to one base file and, when a time or the size limit is reached, renames it to a
// dated, numbered name and opens the base name again. Each record passes through sink_it_, which
// calls rotate before the write if one is due. rotate queues the renamed file for the worker
// thread, or prunes old files itself when compression is off. The mutex of base_sink covers the
// write path, while m_queueMutex covers the queue shared with the worker. The destructor joins the
// worker before the members it uses go away.
std::string localDate(system_clock::time_point time)
{
    const std::time_t t = system_clock::to_time_t(time);
    std::tm local {};
    ::localtime_r(&t, &local);
    char buffer[16];
    const size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d", &local);
    return std::string(buffer, n);
}

bool exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}
} // namespace

daily_rotating_file_sink::daily_rotating_file_sink(const RotatingSinkConfig& config,
                                                   portald::common::SystemClock clock)
    : m_config(config)
    , m_clock(clock ? std::move(clock) : portald::common::SystemClock(portald::common::systemNow))
    , m_nameParts(splitExtension(config.filename))
{
    if (m_config.rotationInterval < 0)
    {
        throw spdlog::spdlog_ex("daily_rotating_file_sink: Invalid rotation interval (must be >= 0)");
    }
    // The cast turns a negative value into a huge one, so one comparison checks both ends: hour -1
    // becomes 4294967295 and fails. With an interval set, hour and minute go unchecked because
    // nextRotationFrom does not use them.
    if (m_config.rotationInterval == 0
        && (static_cast<uint32_t>(m_config.rotationHour) > 23 || static_cast<uint32_t>(m_config.rotationMinute) > 59))
    {
        throw spdlog::spdlog_ex("daily_rotating_file_sink: Invalid rotation time");
    }
    if (m_config.compressionEnabled && static_cast<uint32_t>(m_config.compressionLevel) > 9)
    {
        throw spdlog::spdlog_ex("daily_rotating_file_sink: Invalid compression level (must be 0-9)");
    }
    const fs::path parent = fs::path(m_config.filename).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::exists(parent, ec))
    {
        throw spdlog::spdlog_ex("daily_rotating_file_sink: Parent directory does not exist: " + parent.string());
    }

    m_file.open(m_config.filename, m_config.truncate);
    // Bytes already in a file opened for appending count toward maxFileSize.
    m_currentSize = m_file.size();
    const system_clock::time_point now = m_clock();
    m_currentDate = localDate(now);
    m_nextRotation = nextRotationFrom(now);

    // The thread starts last: it reads the other members, and an exception after its start would
    // destroy a joinable std::thread and end the process.
    if (m_config.compressionEnabled)
    {
        m_worker = std::thread(&daily_rotating_file_sink::compressionWorker, this);
    }
}

daily_rotating_file_sink::~daily_rotating_file_sink()
{
    if (m_worker.joinable())
    {
        {
            // The flag is set under the queue's mutex so that it cannot change between the
            // worker's test and its wait; the wake-up would be lost and join would hang.
            std::lock_guard lock(m_queueMutex);
            m_stop.store(true);
        }
        m_queueCv.notify_all();
        m_worker.join();
    }
    m_file.close();
}

system_clock::time_point daily_rotating_file_sink::nextRotationFrom(system_clock::time_point now) const
{
    if (m_config.rotationInterval > 0)
    {
        return now + std::chrono::seconds(m_config.rotationInterval);
    }
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local {};
    ::localtime_r(&t, &local);
    local.tm_hour = m_config.rotationHour;
    local.tm_min = m_config.rotationMinute;
    local.tm_sec = 0;
    // A negative value lets mktime work out whether daylight saving time applies.
    local.tm_isdst = -1;
    const system_clock::time_point today = system_clock::from_time_t(std::mktime(&local));
    // With rotation at 02:30, a call at 01:00 gives 02:30 today. A call at exactly 02:30:00 gives
    // the time 86400 seconds later, so the same moment does not trigger twice.
    return today > now ? today : today + std::chrono::seconds(86400);
}

void daily_rotating_file_sink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const uint64_t n = formatted.size();
    const bool timeTriggered = msg.time >= m_nextRotation;
    // The test comes before the write: with a limit of 1000 and 990 bytes in the file, a 20-byte
    // record rotates first, while a 10-byte one still fits. Records are not split, so one above
    // the limit goes whole into the file.
    if (m_currentSize + n > m_config.maxFileSize || timeTriggered)
    {
        rotate(msg.time, timeTriggered);
    }
    m_file.write(formatted);
    m_currentSize += n;
}

void daily_rotating_file_sink::flush_()
{
    m_file.flush();
}

void daily_rotating_file_sink::reopen()
{
    m_file.open(m_config.filename, false);
    m_currentSize = 0;
}

void daily_rotating_file_sink::rotate(system_clock::time_point messageTime, bool timeTriggered)
{
    // Closing first writes out buffered data and lets go of the file, which would otherwise stay
    // open under its new name.
    m_file.close();

    const std::string date = localDate(messageTime);
    // A size rotation on the same date goes on counting; a new date or a due time starts again at
    // 1, and the loop below passes over names already taken.
    if (timeTriggered || date != m_currentDate)
    {
        m_currentDate = date;
        m_rotationIndex = 1;
        m_nextRotation = nextRotationFrom(m_clock());
    }

    std::string target;
    // A compressed file has lost its plain name, so both forms are tested. If 1 exists only as .gz
    // and 2 is free, the target gets 2 and the index is left at 3.
    do
    {
        target = rotatedName(m_nameParts, m_currentDate, m_rotationIndex++);
    } while (exists(target) || exists(target + ".gz"));

    if (exists(m_config.filename))
    {
        std::error_code ec;
        fs::rename(m_config.filename, target, ec);
        if (ec)
        {
            // Keep writing to the base name; the next try comes after another maxFileSize bytes.
            reopen();
            return;
        }
        if (m_config.compressionEnabled)
        {
            {
                std::lock_guard lock(m_queueMutex);
                m_queue.push_back(target);
            }
            m_queueCv.notify_one();
        }
    }
    reopen();

    // With compression on, the worker prunes after each file instead. Both limits at 0 turn
    // pruning off.
    if (!m_config.compressionEnabled && (m_config.maxFiles != 0 || m_config.maxAccumulatedSize != 0))
    {
        removeOldRotatedFiles(m_config.filename, m_config.maxFiles, m_config.maxAccumulatedSize);
    }
}

void daily_rotating_file_sink::compressionWorker()
{
    while (true)
    {
        std::string name;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueCv.wait(lock, [this] { return !m_queue.empty() || m_stop.load(); });
            // A plain stop first empties the queue; after cancelCompression the worker leaves at
            // once and queued files stay uncompressed.
            if (m_stop.load() && (m_queue.empty() || !m_running.load()))
            {
                return;
            }
            // The name is moved out and the lock released before compressing, so rotate can queue
            // more files meanwhile.
            name = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try
        {
            compressFile(name, name + ".gz", m_config.compressionLevel, m_running);
            std::error_code ec;
            // Reached only if compressFile did not throw, so the original is removed only once its
            // archive is complete.
            fs::remove(name, ec);
        }
        catch (...)
        {
            // The plain rotated file stays and is pruned like any other.
        }
        if (m_config.maxFiles != 0 || m_config.maxAccumulatedSize != 0)
        {
            removeOldRotatedFiles(m_config.filename, m_config.maxFiles, m_config.maxAccumulatedSize);
        }
    }
}
} // namespace logging
