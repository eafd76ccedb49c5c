// Builds and registers the standalone logger, sets levels in either mode, and makes the
// printf-style log function for the lower libraries.
#include <base/logging/control.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <spdlog/logger.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <base/logging.hpp>
#include <base/logging/managerLog.hpp>

#include "customSink.hpp"
#include "dailyRotatingFileSink.hpp"
#include "levels.hpp"

namespace logging
{
namespace
{
// Runs the standalone logger's life: start builds one logger under a fixed name, getDefaultLogger
// finds it again in spdlog's registry, and stop takes it down. Level changes go to that logger in
// standalone mode and to the stored debug level in manager mode. start has to come before
// getLevel, setLevel and applyLevelStandalone, which throw while nothing is registered.
// g_rotatingSink is a second reference to the rotating sink, through which stop reaches its
// compression worker.
constexpr const char* kLoggerName = "default";

std::mutex g_rotatingSinkMutex;
std::shared_ptr<daily_rotating_file_sink> g_rotatingSink;

// An empty path or a standard stream gets the console sink, rotation gets the rotating sink, and
// other paths a plain file. set_default_logger also registers the logger by name, which
// getDefaultLogger relies on; basic_logger_mt registers by itself and throws if the name is taken.
std::shared_ptr<spdlog::logger> buildLogger(const LoggingConfig& config)
{
    const std::string& path = config.filePath;
    if (path.empty() || path == "/dev/stdout" || path == "/dev/stderr")
    {
        auto logger = std::make_shared<spdlog::logger>(kLoggerName, std::make_shared<CustomSink>());
        spdlog::set_default_logger(logger);
        return logger;
    }
    if (config.rotationEnabled)
    {
        auto sink = std::make_shared<daily_rotating_file_sink>(RotatingSinkConfig {path,
                                                                                   config.maxFileSize,
                                                                                   config.rotationHour,
                                                                                   config.rotationMinute,
                                                                                   config.maxFiles,
                                                                                   config.maxAccumulatedSize,
                                                                                   config.truncate,
                                                                                   0,
                                                                                   config.compressionEnabled,
                                                                                   config.compressionLevel});
        {
            std::lock_guard lock(g_rotatingSinkMutex);
            g_rotatingSink = sink;
        }
        auto logger = std::make_shared<spdlog::logger>(kLoggerName, sink);
        spdlog::set_default_logger(logger);
        return logger;
    }
    return spdlog::basic_logger_mt(kLoggerName, path, config.truncate);
}
} // namespace

void start(const LoggingConfig& config)
{
    if (config.dispatchThreads > 0)
    {
        spdlog::init_thread_pool(static_cast<size_t>(config.queueSize), static_cast<size_t>(config.dispatchThreads));
    }
    const auto logger = buildLogger(config);
    const bool detailed = config.level == Level::Trace || config.level == Level::Debug;
    // Source file, line and function appear only when starting at trace or debug; a later setLevel
    // does not change the pattern.
    logger->set_pattern(detailed ? "%Y-%m-%d %T.%e %P:%t %s:%# at %!(): %l: %v" : "%Y-%m-%d %T.%e %P:%t %l: %v");
    logger->set_level(toSpdlog(config.level));
    // Trace is the lowest level, so each record written is flushed at once.
    logger->flush_on(spdlog::level::trace);
}

void stop()
{
    std::lock_guard lock(g_rotatingSinkMutex);
    // Cancelling comes first because destroying the sink joins its worker, which would otherwise
    // compress all queued files before it ends. shutdown then drops the registry's reference, and
    // the reset gives up the one held here.
    if (g_rotatingSink)
    {
        g_rotatingSink->cancelCompression();
    }
    spdlog::shutdown();
    g_rotatingSink.reset();
}

std::shared_ptr<spdlog::logger> getDefaultLogger()
{
    auto logger = spdlog::get(kLoggerName);
    if (!logger)
    {
        throw std::runtime_error("The 'default' logger is not initialized.");
    }
    return logger;
}

Level getLevel()
{
    const auto current = getDefaultLogger()->level();
    // Reverse of toSpdlog: the index of the match is the Level value, so warn, at index 3, gives
    // the Level with value 3.
    for (size_t i = 0; i < kSpdlogLevels.size(); ++i)
    {
        if (kSpdlogLevels[i] == current)
        {
            return static_cast<Level>(i);
        }
    }
    throw std::runtime_error("getLevel: Invalid log level.");
}

void setLevel(Level level)
{
    const auto mapped = toSpdlog(level);
    getDefaultLogger()->set_level(mapped);
}

void initStandaloneIfNeeded(Level level)
{
    ::setenv("KELTO_ENGINE_STANDALONE", "true", 1);
    // A logger that already exists keeps its level and sink; the argument counts only for a new
    // one.
    if (!spdlog::get(kLoggerName))
    {
        LoggingConfig config;
        config.filePath = "/dev/stdout";
        config.level = level;
        config.rotationEnabled = false;
        start(config);
    }
}

void applyLevelStandalone(Level level, int32_t debugCount)
{
    // The count outranks the level: 2 or more gives trace, 1 gives debug, and 0 or less leaves the
    // level passed in.
    const Level target = debugCount >= 2 ? Level::Trace : debugCount == 1 ? Level::Debug : level;
    const std::string_view name = levelName(target);
    if (target == getLevel())
    {
        return;
    }
    setLevel(target);
    logFormatted(Level::Debug, __FILE__, __LINE__, "applyLevelStandalone", "Changed log level to '{}'", name);
}

void applyLevelKelto(Level level, int32_t debugCount)
{
    int32_t debugLevel = 0;
    // The count wins here too: 1 with Level::Trace gives debug level 1, while 0 with Level::Trace
    // gives 2. A count of 0 with info returns early and leaves the stored level as it was.
    if (debugCount >= 2 || (debugCount <= 0 && level == Level::Trace))
    {
        debugLevel = 2;
    }
    else if (debugCount == 1 || level == Level::Debug)
    {
        debugLevel = 1;
    }
    else
    {
        return;
    }
    base::logging::setDebugLevel(debugLevel);
    logFormatted(Level::Debug,
                 __FILE__,
                 __LINE__,
                 "applyLevelKelto",
                 "Changed log level to '{}'",
                 std::string_view(debugLevel == 2 ? "trace" : "debug"));
}

PrintfLogFunction createStandaloneLogFunction()
{
    return [](int level, const char* tag, const char* file, int line, const char* function, const char* format,
              va_list args)
    {
        Level mapped = Level::Info;
        switch (level)
        {
            case 0: mapped = Level::Debug; break;
            case 1: mapped = Level::Info; break;
            case 2: mapped = Level::Warning; break;
            case 3: mapped = Level::Error; break;
            case 4: mapped = Level::Critical; break;
            case 5: mapped = Level::Trace; break;
            default: break;
        }
        char buffer[4096];
        // At most 4095 bytes and the terminator fit. The return value is the full length, say 5000
        // for a longer text, so the stored length is taken with strlen instead.
        if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0)
        {
            buffer[0] = '\0';
        }
        logMessage(mapped, file, line, function, std::string_view(buffer, std::strlen(buffer)), tag);
    };
}
} // namespace logging
