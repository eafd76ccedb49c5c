// One channel's worker: writes queued batches to the current file, retries failed writes,
// rotates by size and local time, keeps the link and hands old files on.
#include "channelHandler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <base/logging.hpp>
#include <base/process.hpp>

#include "channelModes.hpp"
#include "channelWriter.hpp"
#include "configRules.hpp"

namespace streamlog
{
namespace fs = std::filesystem;

namespace
{
// The longest sleep of a worker between retries of a failed write, so that it sees a stop soon.
constexpr auto RETRY_NAP = std::chrono::milliseconds(10);
// How long the worker lets a part batch grow before it writes it: a steady stream is then
// written, and its worker woken, once per interval instead of once per few lines.
constexpr auto GATHER_INTERVAL = std::chrono::microseconds(1000);
// How often an idle worker looks for buffers its readers gave back late, while any are out.
constexpr int64_t IDLE_LOOK_MICROS = 1000000;
constexpr auto HOUR = std::chrono::hours(1);
// Batches taken off the queue and written with one call.
constexpr std::size_t BATCH = 64;
// A window of the file filled faster than this (8 MiB in 16 ms: 500 MiB a second),
// while the kernel makes the writes wait, is handed to the disk behind the writes
// (WriteBehind). Otherwise the kernel's own flushing keeps up with the file, and
// handing the windows over would only move that work into the engine.
constexpr auto FAST_WINDOW = std::chrono::milliseconds(16);
// A write of at least SLOW_WRITE_BYTES slower than SLOW_WRITE_RATE bytes a second
// waited on the kernel (copying into memory is several times faster): the windows
// filled fast in the next SLOW_WRITES_KEPT are handed over.
constexpr std::size_t SLOW_WRITE_BYTES = 1024 * 1024;
constexpr double SLOW_WRITE_RATE = 1e9;
constexpr auto SLOW_WRITES_KEPT = std::chrono::seconds(10);
constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(100);

// Start of the local hour holding time: names change only at such starts, also in
// zones whose offset is not a whole number of hours.
std::chrono::system_clock::time_point localHourStart(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local {};
    if (localtime_r(&seconds, &local) != nullptr)
    {
        local.tm_min = 0;
        local.tm_sec = 0;
        if (const std::time_t hourStart = std::mktime(&local); hourStart != -1)
        {
            return std::chrono::system_clock::from_time_t(hourStart);
        }
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>((time.time_since_epoch() / HOUR) * HOUR));
}

bool existsNoThrow(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}
} // namespace

std::shared_ptr<ChannelHandler> ChannelHandler::create(RotationConfig config,
                                                       std::string name,
                                                       const std::shared_ptr<store::IStore>& store,
                                                       std::weak_ptr<scheduler::IScheduler> scheduler,
                                                       std::shared_ptr<std::atomic<bool>> running,
                                                       std::string_view extension,
                                                       portald::common::SystemClock clock,
                                                       std::shared_ptr<std::atomic<uint64_t>> lostTotal,
                                                       std::shared_ptr<std::atomic<bool>> retryFailedWrites)
{
    validateConfig(config);
    validateChannelName(name);
    return std::shared_ptr<ChannelHandler>(new ChannelHandler(std::move(config),
                                                              std::move(name),
                                                              store,
                                                              std::move(scheduler),
                                                              std::move(running),
                                                              extension,
                                                              std::move(clock),
                                                              std::move(lostTotal),
                                                              std::move(retryFailedWrites)));
}

ChannelHandler::ChannelHandler(RotationConfig config,
                               std::string name,
                               std::shared_ptr<store::IStore> store,
                               std::weak_ptr<scheduler::IScheduler> scheduler,
                               std::shared_ptr<std::atomic<bool>> running,
                               std::string_view extension,
                               portald::common::SystemClock clock,
                               std::shared_ptr<std::atomic<uint64_t>> lostTotal,
                               std::shared_ptr<std::atomic<bool>> retryFailedWrites)
    : m_basePath(std::move(config.basePath))
    , m_pattern(std::move(config.pattern))
    , m_maxSize(config.maxSize)
    , m_bufferSize(config.bufferSize)
    , m_shouldCompress(config.shouldCompress)
    , m_compressionLevel(config.compressionLevel)
    , m_maxFiles(config.maxFiles)
    , m_maxAccumulatedSize(config.maxAccumulatedSize)
    , m_channelName(std::move(name))
    , m_scheduler(std::move(scheduler))
    , m_fileExtension(extension)
    , m_rotationState(std::move(store), m_channelName)
    , m_running(std::move(running))
    , m_clock(std::move(clock))
    , m_naming(m_pattern, m_channelName, m_fileExtension, m_maxSize != 0)
    , m_retentionMutex(std::make_shared<std::mutex>())
    , m_inFlight(std::make_shared<InFlightRegistry>())
    , m_room(std::make_shared<QueueRoom>(m_bufferSize, CHANNEL_QUEUE_BYTES))
    , m_lost(std::make_shared<LostMessages>(m_channelName, std::move(lostTotal)))
    , m_spares(std::make_shared<SpareTexts>())
    , m_retryFailedWrites(std::move(retryFailedWrites))
    , m_failing(std::make_shared<std::atomic<bool>>(false))
    , m_batch(BATCH)
    , m_state(std::make_shared<std::atomic<ChannelState>>(ChannelState::Active))
    , m_latestLink(m_basePath / (m_channelName + "." + m_fileExtension))
{
    const auto stored = m_rotationState.load();
    chooseInitialFile(m_clock(), stored);

    // Larger capacities than the queue can count are capped.
    m_queue = std::make_shared<fastqueue::StdQueue<LineBatch>>(
        static_cast<int>(std::min<uint64_t>(m_bufferSize, INT_MAX)));

    m_fileOpenedAt = m_lastCheckAt = m_clock();
    m_nameCheckFrom = localHourStart(m_fileOpenedAt);
    m_nextNameCheckAt = m_nameCheckFrom + HOUR;

    const auto directory = m_currentFile.parent_path();
    if (const auto error = createChannelDirectories(directory))
    {
        throw std::runtime_error("Failed to create directories for " + directory.string() + ": " + error.message());
    }
    try
    {
        updateOutputFileAndLink();
    }
    catch (const std::runtime_error& e)
    {
        throw std::runtime_error("Failed to initialize channel '" + m_channelName + "': " + e.what());
    }
    LOG_DEBUG("[Stream logger] ChannelHandler '{}' initialized. Worker thread will start on first writer creation.",
              m_channelName);

    if (m_shouldCompress && stored && stored->path != m_currentFile)
    {
        if (existsNoThrow(stored->path))
        {
            scheduleCompression(stored->path, true);
        }
        else
        {
            LOG_DEBUG("[Stream logger] Previous current file from store does not exist on disk: {}",
                      stored->path.string());
        }
    }
    m_rotationState.save(m_currentFile, m_counter);
}

ChannelHandler::~ChannelHandler()
{
    LOG_DEBUG("[Stream logger] Destroying ChannelHandler for channel: {}", m_channelName);
    if (m_workerThread.joinable())
    {
        LOG_WARNING("[Stream logger] ChannelHandler '{}' being destroyed with active worker thread. Forcing stop.",
                    m_channelName);
    }
    // Writers that outlive the channel are refused from now on.
    stopWorkerThread(true);
    closeFile();
    LOG_DEBUG("[Stream logger] ChannelHandler '{}' destroyed", m_channelName);
}

bool ChannelHandler::isTaken(const fs::path& file) const
{
    return existsNoThrow(file) || (m_shouldCompress && existsNoThrow(file.string() + ".gz"));
}

fs::path ChannelHandler::freeName(std::chrono::system_clock::time_point time)
{
    if (m_maxSize != 0)
    {
        auto file = m_basePath / m_naming.generate(time, m_counter);
        while (isTaken(file))
        {
            file = m_basePath / m_naming.generate(time, ++m_counter);
        }
        return file;
    }
    const auto base = m_basePath / m_naming.generate(time, 0);
    auto file = base;
    for (uint64_t n = 1; isTaken(file); ++n)
    {
        file = m_naming.withSuffix(base, n);
    }
    return file;
}

void ChannelHandler::chooseInitialFile(std::chrono::system_clock::time_point now,
                                       const std::optional<StoredRotation>& stored)
{
    if (m_maxSize != 0)
    {
        if (stored)
        {
            m_counter = stored->counter;
            const auto file = m_basePath / m_naming.generate(now, m_counter);
            if (file == stored->path && existsNoThrow(file))
            {
                m_currentFile = m_currentBase = file;
                return;
            }
        }
        m_counter = 0;
        m_currentFile = m_currentBase = freeName(now);
        return;
    }

    m_currentBase = m_basePath / m_naming.generate(now, 0);
    if (stored && existsNoThrow(stored->path) && m_naming.isVariant(stored->path, m_currentBase))
    {
        m_currentFile = stored->path;
        return;
    }
    // Without a record of the last run, today's file is continued unless its archive
    // exists; with one that names another file, an existing file here is an older period's.
    const bool continueUnrecorded = !stored && !(m_shouldCompress && existsNoThrow(m_currentBase.string() + ".gz"));
    m_currentFile = continueUnrecorded ? m_currentBase : freeName(now);
}

std::shared_ptr<WriterEvent> ChannelHandler::createWriter()
{
    std::lock_guard lock(m_writersMutex);
    if (m_state->load() == ChannelState::Error)
    {
        throw std::runtime_error("Cannot create writer for channel '" + m_channelName + "' - channel is in error state");
    }
    if (m_activeWriters == 0)
    {
        LOG_DEBUG("[Stream logger] Starting worker thread for channel '{}' - first writer created", m_channelName);
        startWorkerThread();
    }
    ++m_activeWriters;
    auto writer = std::make_shared<ChannelWriter>(m_queue, m_state, weak_from_this(), m_room, m_lost, m_failing, m_spares);
    LOG_DEBUG("[Stream logger] Created ChannelWriter for channel '{}'. Active writers: {}", m_channelName, m_activeWriters);
    return writer;
}

void ChannelHandler::onWriterDestroyed()
{
    std::lock_guard lock(m_writersMutex);
    --m_activeWriters;
    LOG_DEBUG("[Stream logger] ChannelWriter destroyed for channel '{}'. Active writers: {}",
              m_channelName,
              m_activeWriters);
    if (m_activeWriters == 0)
    {
        LOG_DEBUG("[Stream logger] Stopping worker thread for channel '{}' - no more active writers", m_channelName);
        stopWorkerThread();
    }
}

uint64_t ChannelHandler::activeWriterCount() const
{
    std::lock_guard lock(m_writersMutex);
    return m_activeWriters;
}

void ChannelHandler::clearCurrentRotationStateFromStore()
{
    m_rotationState.clear();
}

void ChannelHandler::startWorkerThread()
{
    m_state->store(ChannelState::Active);
    m_workerThread = std::thread(&ChannelHandler::workerThreadFunc, this);
}

void ChannelHandler::stopWorkerThread(bool final)
{
    if (!m_workerThread.joinable())
    {
        if (final)
        {
            m_state->store(ChannelState::Stopping);
        }
        return;
    }
    m_state->store(ChannelState::Stopping);
    // Wakes an idle worker; a full queue has none.
    m_queue->tryPush(LineBatch {});
    m_room->wake();
    m_workerThread.join();
    if (!final)
    {
        m_state->store(ChannelState::Active);
    }

    // Only what arrived after the worker's last look, or what an error left unwritten.
    uint64_t discarded = linesInHand() + m_bufferLines;
    for (std::size_t i = 0; i < m_batchSize; ++i)
    {
        m_batch[i] = LineBatch {};
    }
    m_batchSize = m_batchNext = m_batchOffset = 0;
    m_batchLinesDone = 0;
    m_buffer.clear();
    m_bufferLines = m_bufferWritten = 0;
    m_currentSize = m_fileBytes;
    m_failing->store(false);
    LineBatch batch;
    uint64_t queued = 0;
    while (m_queue->tryPop(batch))
    {
        queued += batch.lines;
        m_room->taken(&batch, 1);
    }
    discarded += queued;
    if (discarded > 0)
    {
        LOG_WARNING("[Stream logger] Discarded {} pending messages for channel: {}", discarded, m_channelName);
        m_lost->add(discarded, "discarded at the stop of its worker");
    }
    LOG_DEBUG("[Stream logger] Worker thread stopped for channel: {}", m_channelName);
}

void ChannelHandler::workerThreadFunc()
{
    LOG_DEBUG("[Stream logger] Starting writer thread for channel: {}", m_channelName);
    base::process::setThreadName("ChannelWriter-" + m_channelName);

    while (m_state->load() == ChannelState::Active)
    {
        workOnce(false);
    }
    // The last writer went away: what it queued still goes to the file.
    while (m_state->load() == ChannelState::Stopping && workOnce(true))
    {
    }
    LOG_DEBUG("[Stream logger] Stopping writer thread for channel: {}", m_channelName);
}

bool ChannelHandler::workOnce(bool stopping)
{
    const bool retry = !stopping && m_retryFailedWrites->load(std::memory_order_relaxed);
    if (m_bufferLines > 0)
    {
        // Lines a failed write left: nothing else goes to the file before them.
        if (const auto now = std::chrono::steady_clock::now(); retry && now < m_nextRetry)
        {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(m_nextRetry - now, RETRY_NAP));
            return true;
        }
        if (!writeBuffer())
        {
            writeFailed(stopping);
            return true;
        }
    }
    if (m_batchNext == m_batchSize && !takeBatch(stopping))
    {
        return !stopping;
    }
    fillBuffer();
    if (m_bufferLines > 0 && !writeBuffer())
    {
        writeFailed(stopping);
    }
    if (m_state->load() == ChannelState::Error)
    {
        // The messages in hand are not written; a stop discards and counts them.
        return false;
    }
    return true;
}

bool ChannelHandler::takeBatch(bool stopping)
{
    auto taken = m_queue->tryPopBulk(m_batch.data(), m_batch.size());
    while (taken == 0)
    {
        // An idle worker sleeps until lines come: a stop wakes it with an empty batch. The
        // buffers of a backlog it has written go meanwhile, but for those of one write, and
        // so do those the indexer still reads once it has given them back: looked at each
        // second till then, not after.
        if (m_spares->keepAtMost(SpareTexts::IDLE_TEXTS))
        {
            base::process::releaseThreadCache();
        }
        const bool settled = m_spares->settled(SpareTexts::IDLE_TEXTS);
        if (stopping)
        {
            return false;
        }
        if (m_queue->waitPop(m_batch.front(), settled ? fastqueue::WAIT_UNBOUNDED : IDLE_LOOK_MICROS))
        {
            taken = 1;
        }
        else if (settled)
        {
            return false;
        }
    }
    if (taken < m_batch.size() && !stopping)
    {
        // Sleeping, not waiting on the queue: the writers' pushes meanwhile wake nobody.
        std::this_thread::sleep_for(GATHER_INTERVAL);
        taken += m_queue->tryPopBulk(m_batch.data() + taken, m_batch.size() - taken);
    }
    m_batchSize = taken;
    m_batchNext = m_batchOffset = 0;
    m_batchLinesDone = 0;
    m_room->taken(m_batch.data(), taken);
    return true;
}

uint64_t ChannelHandler::linesInHand() const
{
    uint64_t lines = 0;
    for (std::size_t i = m_batchNext; i < m_batchSize; ++i)
    {
        lines += m_batch[i].lines;
    }
    return lines - std::min(lines, m_batchNext < m_batchSize ? m_batchLinesDone : 0);
}

void ChannelHandler::fillBuffer()
{
    for (; m_batchNext < m_batchSize; ++m_batchNext, m_batchOffset = 0, m_batchLinesDone = 0)
    {
        auto& batch = m_batch[m_batchNext];
        if (m_batchOffset < batch.text.size())
        {
            // The rest of the batch in one step unless a rotation falls inside it.
            const auto rest = batch.text.size() - m_batchOffset;
            const auto kind = needsRotation(rest - 1);
            if (m_state->load() == ChannelState::Error)
            {
                return;
            }
            if (kind == RotationKind::None)
            {
                m_currentSize += rest;
                if (m_batchOffset == 0)
                {
                    m_buffer.take(std::move(batch.text));
                }
                else
                {
                    m_buffer.append(batch.text, m_batchOffset, rest);
                }
                m_bufferLines += batch.lines - std::min(batch.lines, m_batchLinesDone);
            }
            else if (!fillLines(batch))
            {
                return;
            }
        }
        // Its memory goes back now, not when the slot is reused: to the writers when it
        // is left here (a batch written in parts).
        m_spares->give(std::move(batch.text));
        batch = LineBatch {};
    }
}

bool ChannelHandler::fillLines(LineBatch& batch)
{
    while (m_batchOffset < batch.text.size())
    {
        const auto end = batch.text.find('\n', m_batchOffset);
        const auto length = (end == std::string::npos ? batch.text.size() : end + 1) - m_batchOffset;
        const auto kind = needsRotation(length - 1);
        if (m_state->load() == ChannelState::Error)
        {
            return false;
        }
        if (kind != RotationKind::None)
        {
            if (m_bufferLines > 0)
            {
                return false;
            }
            rotateFile(kind);
            if (m_state->load() == ChannelState::Error)
            {
                return false;
            }
        }
        m_currentSize += length;
        m_buffer.append(batch.text, m_batchOffset, length);
        m_batchOffset += length;
        ++m_bufferLines;
        ++m_batchLinesDone;
    }
    return true;
}

bool ChannelHandler::writeBuffer()
{
    if (m_fd < 0)
    {
        // A file that could not be opened again after a failure is tried again.
        try
        {
            updateOutputFileAndLink();
        }
        catch (const std::exception&)
        {
            m_writeError = errno != 0 ? errno : EIO;
            return false;
        }
    }
    if (m_bufferWritten == 0)
    {
        m_bufferStart = m_fileBytes;
        if (!reserve(m_buffer.size()))
        {
            return false;
        }
    }
    const auto bytes = m_buffer.size() - m_bufferWritten;
    const auto writeStarted = std::chrono::steady_clock::now();
    while (m_bufferWritten < m_buffer.size())
    {
        const auto written = m_buffer.writeFrom(m_fd, m_bufferWritten);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            m_writeError = written < 0 ? errno : ENOSPC;
            // Never a cut line in the file: back to the last whole one, or, when the file
            // cannot be cut, the rest of the line is written next.
            if (m_bufferWritten > 0 && ::ftruncate(m_fd, static_cast<off_t>(m_bufferStart)) == 0)
            {
                m_fileBytes = m_bufferStart;
                m_bufferWritten = 0;
            }
            return false;
        }
        m_bufferWritten += static_cast<std::size_t>(written);
        m_fileBytes += static_cast<uint64_t>(written);
    }
    m_buffer.clear(*m_spares);
    m_bufferLines = 0;
    m_bufferWritten = 0;
    const auto written = std::chrono::steady_clock::now();
    if (bytes >= SLOW_WRITE_BYTES
        && std::chrono::duration<double>(written - writeStarted).count() * SLOW_WRITE_RATE > static_cast<double>(bytes))
    {
        m_slowWritesUntil = written + SLOW_WRITES_KEPT;
    }
    writeBehind(written);
    if (m_failedWrites > 0)
    {
        m_failing->store(false);
        LOG_INFO("[Stream logger] Channel '{}' writes again after {} failed attempts", m_channelName, m_failedWrites);
        m_failedWrites = 0;
    }
    return true;
}

bool ChannelHandler::reserve(std::size_t bytes)
{
    // The space is taken before the write, so that a full disk refuses the whole buffer
    // instead of cutting it: a reader tailing the file never sees a part line, not even
    // for the instant before the cut is taken back.
    int result = 0;
    do
    {
        result = ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_fileBytes), static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)
    {
        // A filesystem that reserves nothing is written as before, a failed write cut back.
        return true;
    }
    m_writeError = errno;
    return false;
}

void ChannelHandler::writeBehind(std::chrono::steady_clock::time_point now)
{
    constexpr uint64_t WINDOW = WriteBehind::WINDOW;
    if (m_fileBytes < m_windowFrom)
    {
        // Cut back after a failed write.
        m_windowFrom = m_fileBytes - m_fileBytes % WINDOW;
    }
    if (m_fileBytes - m_windowFrom < WINDOW)
    {
        return;
    }
    const bool fast = now - m_windowStartedAt < FAST_WINDOW && now < m_slowWritesUntil;
    m_windowStartedAt = now;
    const auto end = m_fileBytes - m_fileBytes % WINDOW;
    if (fast)
    {
        if (!m_writeBehind)
        {
            m_writeBehind = std::make_unique<WriteBehind>();
        }
        m_writeBehind->filled(m_fd, m_fileNumber, m_windowFrom, end);
    }
    m_windowFrom = end;
}

void ChannelHandler::writeFailed(bool stopping)
{
    const auto now = std::chrono::steady_clock::now();
    const auto reason = std::system_category().message(m_writeError);
    const auto nowNs = std::chrono::nanoseconds(now.time_since_epoch()).count();
    if (m_failedWrites++ == 0)
    {
        m_failureReports.restart(nowNs);
        LOG_ERROR("[Stream logger] Failed to write message to output file for channel: {}", m_channelName);
        LOG_WARNING("[Stream logger] Channel '{}' keeps its messages and retries the write every {} ms: {}",
                    m_channelName,
                    RETRY_INTERVAL.count(),
                    reason);
    }
    else if (m_failureReports.record(nowNs).report)
    {
        LOG_WARNING("[Stream logger] Channel '{}' still cannot write after {} attempts: {}",
                    m_channelName,
                    m_failedWrites,
                    reason);
    }
    if (!stopping && m_retryFailedWrites->load(std::memory_order_relaxed))
    {
        m_nextRetry = now + RETRY_INTERVAL;
        if (!m_failing->exchange(true))
        {
            // Writers waiting for room stop waiting.
            m_room->wake();
        }
        return;
    }
    // Nothing waits for space any more: the lines are given up, whole.
    if (m_bufferWritten > 0)
    {
        // The cut line could be neither completed nor removed: end it so the next line stays whole.
        const char end = '\n';
        if (::write(m_fd, &end, 1) == 1)
        {
            ++m_fileBytes;
        }
    }
    m_lost->add(m_bufferLines, "the file could not be written: " + reason);
    m_currentSize = m_fileBytes;
    m_buffer.clear();
    m_bufferLines = 0;
    m_bufferWritten = 0;
}

void ChannelHandler::closeFile()
{
    if (m_writeBehind)
    {
        m_writeBehind->release();
    }
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
}

RotationKind ChannelHandler::needsRotation(uint64_t pendingBytes)
{
    try
    {
        m_lastCheckAt = m_clock();
        // maxSize 0 wraps to the largest value: never by size.
        if (m_currentSize + pendingBytes > m_maxSize - 1)
        {
            LOG_DEBUG("[Stream logger] Channel '{}' needs rotation due to size: {} > {}",
                      m_channelName,
                      m_currentSize + pendingBytes,
                      m_maxSize);
            return RotationKind::Size;
        }
        // Before the open file's hour only a step back of the clock: the name may be older.
        if (m_lastCheckAt >= m_nameCheckFrom && m_lastCheckAt < m_nextNameCheckAt)
        {
            return RotationKind::None;
        }
        return m_basePath / m_naming.generate(m_lastCheckAt, m_counter) != m_currentBase ? RotationKind::Time
                                                                                          : RotationKind::None;
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("[Stream logger] Error checking rotation for channel '{}': {}. Closing channel and discarding messages",
                  m_channelName,
                  e.what());
        m_state->store(ChannelState::Error);
        return RotationKind::None;
    }
}

bool ChannelHandler::rotateFile(RotationKind kind)
{
    if (kind != RotationKind::Size && kind != RotationKind::Time)
    {
        throw std::logic_error("Invalid rotation type for counter update");
    }
    const auto oldFile = m_currentFile;
    const auto oldBase = m_currentBase;
    const auto oldCounter = m_counter;
    m_counter = kind == RotationKind::Size ? m_counter + 1 : 0;

    fs::path newBase;
    fs::path newFile;
    try
    {
        newBase = m_basePath / m_naming.generate(m_lastCheckAt, m_counter);
        const auto directory = newBase.parent_path();
        const auto error = directory != oldFile.parent_path() ? createChannelDirectories(directory) : std::error_code();
        if (error)
        {
            LOG_WARNING("[Stream logger] Failed to create directories for {}: {}", directory.string(), error.message());
        }
        if (newBase == oldBase)
        {
            m_counter = oldCounter;
            LOG_DEBUG("[Stream logger] Channel '{}' time boundary crossed but file path unchanged, skipping rotation",
                      m_channelName);
            return false;
        }
        // Never append to an older file of the same name or overwrite its archive.
        newFile = freeName(m_lastCheckAt);
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("[Stream logger] Failed to generate new file path for channel '{}': {}.Closing channel and "
                  "discarding messages.",
                  m_channelName,
                  e.what());
        m_counter = oldCounter;
        m_state->store(ChannelState::Error);
        return false;
    }

    m_currentFile = newFile;
    m_currentBase = m_maxSize != 0 ? newFile : newBase;
    m_fileOpenedAt = m_lastCheckAt;
    m_nameCheckFrom = localHourStart(m_fileOpenedAt);
    m_nextNameCheckAt = m_nameCheckFrom + HOUR;
    try
    {
        updateOutputFileAndLink();
    }
    catch (const std::exception& e)
    {
        LOG_ERROR("[Stream logger] Failed to rotate file for channel '{}': {}. Closing channel and discarding messages.",
                  m_channelName,
                  e.what());
        m_currentFile = oldFile;
        m_currentBase = oldBase;
        m_counter = oldCounter;
        m_state->store(ChannelState::Error);
        return false;
    }
    m_rotationState.save(m_currentFile, m_counter);

    if (m_shouldCompress)
    {
        scheduleCompression(oldFile, false);
    }
    LOG_INFO("[Stream logger] Rotated the channel '{}' to new file: {}", m_channelName, m_currentFile.string());
    if (!m_shouldCompress && (m_maxFiles != 0 || m_maxAccumulatedSize != 0))
    {
        deleteOldFiles();
    }
    return true;
}

void ChannelHandler::updateOutputFileAndLink()
{
    closeFile();
    m_fd = ::open(m_currentFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, CHANNEL_FILE_MODE);
    if (m_fd < 0)
    {
        throw std::runtime_error(fmt::format("Failed to open output file for channel '{}' ({}) due to: {}",
                                             m_channelName,
                                             m_currentFile.string(),
                                             std::system_category().message(errno)));
    }
    std::error_code ec;
    m_currentSize = fs::file_size(m_currentFile, ec);
    if (ec)
    {
        m_currentSize = 0;
    }
    m_fileBytes = m_currentSize;
    ++m_fileNumber;
    m_windowFrom = m_fileBytes - m_fileBytes % WriteBehind::WINDOW;
    m_windowStartedAt = std::chrono::steady_clock::now();

    // A dangling link counts too: it would block the new one.
    if (fs::exists(fs::symlink_status(m_latestLink, ec)) && !fs::remove(m_latestLink, ec) && ec)
    {
        LOG_WARNING("[Stream logger] Failed to remove existing hard link {}: {}", m_latestLink.string(), ec.message());
    }
    fs::create_hard_link(m_currentFile, m_latestLink, ec);
    if (ec)
    {
        closeFile();
        throw std::runtime_error("Failed to create hard link for latest file: " + m_latestLink.string() + ": "
                                 + ec.message());
    }
    LOG_DEBUG("[Stream logger] Opened output file for channel: {} at {}", m_channelName, m_currentFile.string());
}

RetentionScope ChannelHandler::retentionScope() const
{
    return {m_basePath, m_latestLink, m_maxFiles, m_maxAccumulatedSize, m_channelName, m_inFlight, m_naming};
}

void ChannelHandler::deleteOldFiles()
{
    std::lock_guard lock(*m_retentionMutex);
    streamlog::deleteOldFiles(retentionScope());
}
} // namespace streamlog
