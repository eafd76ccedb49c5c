// Reads the stream log channel settings of the events output and the dumper from the options.
#include "rotationSettings.hpp"

#include <string>

#include <conf/conf.hpp>

namespace verdictd
{
namespace
{
streamlog::RotationConfig channel(const conf::Conf& options,
                                  std::string_view patternKey,
                                  std::string_view maxSizeKey,
                                  std::string_view bufferSizeKey)
{
    streamlog::RotationConfig config;
    config.basePath = options.get<std::string>("verdictd.streamlog_base_path");
    config.pattern = options.get<std::string>(patternKey);
    config.maxSize = options.get<uint64_t>(maxSizeKey);
    config.bufferSize = options.get<uint64_t>(bufferSizeKey);
    config.shouldCompress = options.get<bool>("verdictd.streamlog_compress");
    config.compressionLevel = options.get<uint64_t>("verdictd.streamlog_compression_level");
    config.maxFiles = options.get<uint64_t>("verdictd.streamlog_max_files");
    config.maxAccumulatedSize = options.get<uint64_t>("verdictd.streamlog_max_accumulated_size");
    return config;
}
} // namespace

streamlog::RotationConfig eventsRotation(const conf::Conf& options)
{
    return channel(options,
                   "verdictd.streamlog_events_pattern",
                   "verdictd.streamlog_events_max_size",
                   "verdictd.streamlog_events_buffer_size");
}

streamlog::RotationConfig dumperRotation(const conf::Conf& options)
{
    return channel(options,
                   "verdictd.streamlog_dumper_pattern",
                   "verdictd.streamlog_dumper_max_size",
                   "verdictd.streamlog_dumper_buffer_size");
}
} // namespace verdictd
