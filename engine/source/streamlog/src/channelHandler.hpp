#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fastqueue/stdqueue.hpp>
#include <scheduler/ischeduler.hpp>
#include <streamlog/logManager.hpp>
#include <streamlog/rotationConfig.hpp>
#include <streamlog/writerEvent.hpp>

#include "fileNaming.hpp"
#include "inFlightRegistry.hpp"
#include "retention.hpp"
#include "rotationState.hpp"

namespace streamlog
{
enum class RotationKind
{
    None = 0,
    Size = 1,
    Time = 2
};

// One named output: a worker thread, alive while writers exist, writes the queued
// messages as lines of the current file, rotates it by size and time and hands the
// files it leaves to compression and retention.
class ChannelHandler : public std::enable_shared_from_this<ChannelHandler>
{
public:
    using InFlightRegistry = streamlog::InFlightRegistry;

    static std::shared_ptr<ChannelHandler> create(RotationConfig config,
                                                  std::string name,
                                                  const std::shared_ptr<store::IStore>& store,
                                                  std::weak_ptr<scheduler::IScheduler> scheduler,
                                                  std::shared_ptr<std::atomic<bool>> running,
                                                  std::string_view extension,
                                                  SystemClock clock);
    ~ChannelHandler();

    ChannelHandler(const ChannelHandler&) = delete;
    ChannelHandler& operator=(const ChannelHandler&) = delete;

    // Starts the worker for the first writer; std::runtime_error in Error.
    std::shared_ptr<WriterEvent> createWriter();
    void onWriterDestroyed();
    uint64_t activeWriterCount() const;

    void clearCurrentRotationStateFromStore();

    scheduler::TaskConfig createCompressionTaskConfig(const std::filesystem::path& file) const;
    // Gzips file next to itself and removes it; never throws.
    static void compressLogFile(const std::filesystem::path& file,
                                int level,
                                const std::shared_ptr<std::atomic<bool>>& running);

private:
    ChannelHandler(RotationConfig config,
                   std::string name,
                   std::shared_ptr<store::IStore> store,
                   std::weak_ptr<scheduler::IScheduler> scheduler,
                   std::shared_ptr<std::atomic<bool>> running,
                   std::string_view extension,
                   SystemClock clock);

    void chooseInitialFile(std::chrono::system_clock::time_point now, const std::optional<StoredRotation>& stored);
    bool isTaken(const std::filesystem::path& file) const;
    std::filesystem::path freeName(std::chrono::system_clock::time_point time);

    void startWorkerThread();
    // Lets the worker write what is queued, then joins it; final keeps writers refused.
    void stopWorkerThread(bool final = false);
    void workerThreadFunc();
    bool handleMessage(const std::string& message);
    void writeMessage(const std::string& message);
    RotationKind needsRotation(uint64_t pendingBytes);
    bool rotateFile(RotationKind kind);
    void updateOutputFileAndLink();
    void scheduleCompression(const std::filesystem::path& file, bool fromStore);
    RetentionScope retentionScope() const;
    void deleteOldFiles();

    std::filesystem::path m_basePath;
    std::string m_pattern;
    uint64_t m_maxSize;
    uint64_t m_bufferSize;
    bool m_shouldCompress;
    uint64_t m_compressionLevel;
    uint64_t m_maxFiles;
    uint64_t m_maxAccumulatedSize;
    std::string m_channelName;
    std::weak_ptr<scheduler::IScheduler> m_scheduler;
    std::string m_fileExtension;
    RotationStateStore m_rotationState;
    std::shared_ptr<std::atomic<bool>> m_running;
    SystemClock m_clock;
    FileNaming m_naming;

    mutable std::mutex m_writersMutex;
    uint64_t m_activeWriters {0};
    std::shared_ptr<std::mutex> m_retentionMutex;
    std::shared_ptr<InFlightRegistry> m_inFlight;
    std::shared_ptr<fastqueue::StdQueue<std::string>> m_queue;
    std::ofstream m_outputStream;
    std::thread m_workerThread;
    std::shared_ptr<std::atomic<ChannelState>> m_state;

    std::filesystem::path m_currentFile;
    // The name the pattern gives the current period; the current file is it or a free-name variant.
    std::filesystem::path m_currentBase;
    std::filesystem::path m_latestLink;
    std::chrono::system_clock::time_point m_fileOpenedAt;
    // Within [m_nameCheckFrom, m_nextNameCheckAt), the open file's local hour, the file name
    // cannot have changed: the hot path's only time test.
    std::chrono::system_clock::time_point m_nameCheckFrom;
    std::chrono::system_clock::time_point m_nextNameCheckAt;
    std::chrono::system_clock::time_point m_lastCheckAt;
    uint64_t m_currentSize {0};
    uint64_t m_counter {0};
};
} // namespace streamlog
