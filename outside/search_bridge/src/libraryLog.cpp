#include "libraryLog.hpp"

#include <cstdio>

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
    std::string out;
    const bool cut = text.size() > maxLength;
    text = text.substr(0, maxLength);
    out.reserve(text.size() + 8);
    for (const unsigned char c : text)
    {
        if (c < 0x20 || c == 0x7f)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        }
        else
        {
            out.push_back(static_cast<char>(c));
        }
    }
    if (cut)
    {
        out += "...";
    }
    return out;
}
} // namespace search_bridge
