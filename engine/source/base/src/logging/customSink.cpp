// The console sink's writes to stdout or stderr by level.
#include "customSink.hpp"

#include <iostream>

#include <spdlog/pattern_formatter.h>

namespace logging
{
// Formats each record into one string and writes it to a stream picked by level. The formatter
// given here lasts until a pattern is set.
CustomSink::CustomSink()
    : spdlog::sinks::base_sink<std::mutex>(
        std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n"))
{
}

// base_sink calls this with its mutex held, so formatter_ is not used by two threads at once.
void CustomSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const std::string text(formatted.data(), formatted.size());
    if (msg.level <= spdlog::level::info)
    {
        std::cout << text;
    }
    else
    {
        std::cerr << text;
    }
}

void CustomSink::flush_()
{
    std::cerr.flush();
    std::cout.flush();
}
} // namespace logging
