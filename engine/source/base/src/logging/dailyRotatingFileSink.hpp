// The standalone logger's file sink with daily and size rotation, gzip and pruning.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <kelto_clock/steadyClock.hpp>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include "rotatedFiles.hpp"

namespace logging
{
struct RotatingSinkConfig
{
    std::string filename;
    uint64_t maxFileSize;
    int32_t rotationHour;
    int32_t rotationMinute;
    uint64_t maxFiles;
    uint64_t maxAccumulatedSize;
    bool truncate;
    int32_t rotationInterval;
    bool compressionEnabled;
    int32_t compressionLevel;
};

// File sink rotating daily at a local time (or every rotationInterval seconds)
// and by size; rotated files are gzipped by a worker and pruned by count and size.
class daily_rotating_file_sink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Throws spdlog::spdlog_ex on bad settings or when the file cannot be opened.
    explicit daily_rotating_file_sink(const RotatingSinkConfig& config, portald::common::SystemClock clock = {});
    ~daily_rotating_file_sink() override;

    // Abandons compression work, in progress and queued.
    void cancelCompression() { m_running.store(false); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    std::chrono::system_clock::time_point nextRotationFrom(std::chrono::system_clock::time_point now) const;
    void rotate(std::chrono::system_clock::time_point messageTime, bool timeTriggered);
    void reopen();
    void compressionWorker();

    const RotatingSinkConfig m_config;
    const portald::common::SystemClock m_clock;
    const NameParts m_nameParts;
    uint64_t m_currentSize {0};
    uint64_t m_rotationIndex {1};
    std::string m_currentDate;
    std::chrono::system_clock::time_point m_nextRotation;
    spdlog::details::file_helper m_file;

    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;
    std::deque<std::string> m_queue;
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_running {true};
    std::thread m_worker;
};
} // namespace logging
