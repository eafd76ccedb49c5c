// The interface through which the engine's outputs and the dumper get writers of a named
// stream log channel.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <streamlog/rotationConfig.hpp>
#include <streamlog/writerEvent.hpp>

namespace streamlog
{
class ILogManager
{
public:
    virtual ~ILogManager() = default;

    // A new writer of the channel, created first with config and extension (no dot)
    // when it does not exist; an existing channel ignores both. Throws std::runtime_error.
    virtual std::shared_ptr<WriterEvent>
    ensureAndGetWriter(const std::string& name, const RotationConfig& config, std::string_view extension) = 0;
};
} // namespace streamlog
