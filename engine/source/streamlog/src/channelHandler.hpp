// One stream log channel: its worker thread, current file, rotation, compression
// and retention, and the writers that feed it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <base/fastqueue/stdqueue.hpp>
#include <kelto_clock/steadyClock.hpp>
#include <log_throttle/logThrottle.hpp>
#include <scheduler/ischeduler.hpp>
#include <streamlog/rotationConfig.hpp>
#include <streamlog/writerEvent.hpp>

#include "fileNaming.hpp"
#include "inFlightRegistry.hpp"
#include "lineBatch.hpp"
#include "lostMessages.hpp"
#include "queueRoom.hpp"
#include "retention.hpp"
#include "rotationState.hpp"
#include "spareTexts.hpp"
#include "writeBehind.hpp"
#include "writeBuffer.hpp"
#include "writerRelease.hpp"

namespace store
{
class IStore;
}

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
//
// Writers hand over batches of lines; the worker takes what is queued and writes
// it with one call. A write that fails (a full disk) is cut back to the last whole
// line and retried while the channel runs, the queue keeping up to its buffer of
// lines, and its bound in bytes, meanwhile; once the manager gives up on failed
// writes, or the worker stops, what cannot be written is counted as lost.
class ChannelHandler final
    : public std::enable_shared_from_this<ChannelHandler>
    , public WriterRelease
{
public:
    using InFlightRegistry = streamlog::InFlightRegistry;

    static std::shared_ptr<ChannelHandler> create(RotationConfig config,
                                                  std::string name,
                                                  const std::shared_ptr<store::IStore>& store,
                                                  std::weak_ptr<scheduler::IScheduler> scheduler,
                                                  std::shared_ptr<std::atomic<bool>> running,
                                                  std::string_view extension,
                                                  portald::common::SystemClock clock,
                                                  std::shared_ptr<std::atomic<uint64_t>> lostTotal,
                                                  std::shared_ptr<std::atomic<bool>> retryFailedWrites);
    ~ChannelHandler() override;

    ChannelHandler(const ChannelHandler&) = delete;
    ChannelHandler& operator=(const ChannelHandler&) = delete;

    // Starts the worker for the first writer; std::runtime_error in Error.
    std::shared_ptr<WriterEvent> createWriter();
    void onWriterDestroyed() override;
    uint64_t activeWriterCount() const;

    void clearCurrentRotationStateFromStore();

    scheduler::TaskConfig createCompressionTaskConfig(const std::filesystem::path& file) const;
    // Gzips file next to itself and removes it; never throws.
    static void compressLogFile(const std::filesystem::path& file,
                                int level,
                                const std::shared_ptr<std::atomic<bool>>& running);

private:
    static constexpr int64_t FAILURE_REPORT_NS = 60'000'000'000;

    ChannelHandler(RotationConfig config,
                   std::string name,
                   std::shared_ptr<store::IStore> store,
                   std::weak_ptr<scheduler::IScheduler> scheduler,
                   std::shared_ptr<std::atomic<bool>> running,
                   std::string_view extension,
                   portald::common::SystemClock clock,
                   std::shared_ptr<std::atomic<uint64_t>> lostTotal,
                   std::shared_ptr<std::atomic<bool>> retryFailedWrites);

    void chooseInitialFile(std::chrono::system_clock::time_point now, const std::optional<StoredRotation>& stored);
    bool isTaken(const std::filesystem::path& file) const;
    std::filesystem::path freeName(std::chrono::system_clock::time_point time);

    void startWorkerThread();
    // Lets the worker write what is queued, then joins it; final keeps writers refused.
    void stopWorkerThread(bool final = false);
    void workerThreadFunc();
    // One step of the worker; false when a stopping worker has nothing left to write.
    bool workOnce(bool stopping);
    bool takeBatch(bool stopping);
    // Moves the batches' lines into the buffer, rotating between them as needed;
    // stops before a rotation while the buffer holds lines of the current file.
    void fillBuffer();
    // The batch line by line; false when it stops before a rotation or on an error.
    bool fillLines(LineBatch& batch);
    // Lines of the batches in hand not yet in the buffer.
    uint64_t linesInHand() const;
    // Writes the buffer to the current file; false, with the file cut back, on failure.
    bool writeBuffer();
    // Reserves the file's next bytes; false, with the error kept, when there is no room.
    bool reserve(std::size_t bytes);
    // Hands the file's windows that the last write (done at `now`) filled to the
    // write-behind when they filled fast while the kernel made the writes wait.
    void writeBehind(std::chrono::steady_clock::time_point now);
    void writeFailed(bool stopping);
    void closeFile();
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
    portald::common::SystemClock m_clock;
    FileNaming m_naming;

    mutable std::mutex m_writersMutex;
    uint64_t m_activeWriters {0};
    std::shared_ptr<std::mutex> m_retentionMutex;
    std::shared_ptr<InFlightRegistry> m_inFlight;
    std::shared_ptr<fastqueue::StdQueue<LineBatch>> m_queue;
    std::shared_ptr<QueueRoom> m_room;
    std::shared_ptr<LostMessages> m_lost;
    // Buffers written, going back to the writers.
    std::shared_ptr<SpareTexts> m_spares;
    std::shared_ptr<std::atomic<bool>> m_retryFailedWrites;
    // Set while writes fail: writers then drop what the queue cannot take instead of waiting.
    std::shared_ptr<std::atomic<bool>> m_failing;
    int m_fd {-1};
    // Bytes in the open file as written.
    uint64_t m_fileBytes {0};
    // The files opened, where the open one's window being filled begins, and when it began.
    uint64_t m_fileNumber {0};
    uint64_t m_windowFrom {0};
    std::chrono::steady_clock::time_point m_windowStartedAt;
    // Made at the first window handed over; until when windows are.
    std::unique_ptr<WriteBehind> m_writeBehind;
    std::chrono::steady_clock::time_point m_slowWritesUntil;

    // Worker state: the batches taken off the queue, the next one to handle and
    // how far into it (bytes, lines), and the lines waiting to be written in one call.
    std::vector<LineBatch> m_batch;
    std::size_t m_batchSize {0};
    std::size_t m_batchNext {0};
    std::size_t m_batchOffset {0};
    uint64_t m_batchLinesDone {0};
    WriteBuffer m_buffer;
    std::size_t m_bufferLines {0};
    std::size_t m_bufferWritten {0};
    uint64_t m_bufferStart {0};
    uint64_t m_failedWrites {0};
    int m_writeError {0};
    std::chrono::steady_clock::time_point m_nextRetry;
    // A run of failed writes: its first failure, then one line a minute.
    portald::common::LogThrottle m_failureReports {FAILURE_REPORT_NS};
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
