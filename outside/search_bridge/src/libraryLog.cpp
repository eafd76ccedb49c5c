// LibraryLog: the connector's lines formatted and written through the caller's function.
#include "libraryLog.hpp"

#include <line_format/lineFormat.hpp>

namespace search_bridge
{
LibraryLog::LibraryLog(Logger logger)
    : m_logger(std::move(logger))
{
}

void LibraryLog::write(int level, const char* file, int line, const char* function, const char* format, ...) const
{
    if (!m_logger.second)
    {
        return;
    }
    va_list args;
    va_start(args, format);
    try
    {
        m_logger.second(level, m_logger.first.c_str(), file, line, function, format, args);
    }
    catch (...)
    {
        // A failing log sink must not break indexing.
    }
    va_end(args);
}

std::string boundedText(std::string_view text, std::size_t maxLength)
{
    return base::logging::boundedPlain(text, maxLength);
}
} // namespace search_bridge
