// LibraryLog and boundedText, the indexer client's log lines.
#pragma once
#include <string>
#include <string_view>

#include <search_bridge/logFunction.hpp>

namespace search_bridge
{
// Writes the connector's lines through the caller's log function under its tag.
class LibraryLog
{
public:
    explicit LibraryLog(Logger logger);

    void write(int level, const char* file, int line, const char* function, const char* format, ...) const
        __attribute__((format(printf, 6, 7)));

private:
    Logger m_logger;
};

// Text from the indexer made fit for a log line or a message: control characters
// escaped and at most maxLength characters kept.
std::string boundedText(std::string_view text, std::size_t maxLength = 256);
} // namespace search_bridge

#define SB_LOG(log, level, ...) (log).write(level, __FILE__, __LINE__, __func__, __VA_ARGS__)
