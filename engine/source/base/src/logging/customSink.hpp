// The standalone logger's console sink, splitting levels between stdout and stderr.
#pragma once
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace logging
{
// Console sink: trace, debug and info to stdout, warning and above to stderr.
class CustomSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    CustomSink();
    ~CustomSink() override = default;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
};
} // namespace logging
