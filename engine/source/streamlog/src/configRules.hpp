#pragma once
#include <string>

#include <streamlog/rotationConfig.hpp>

namespace streamlog
{
// 1 to 255 bytes of ASCII letters, digits, '_' and '-'; std::runtime_error otherwise.
void validateChannelName(const std::string& name);

// Checks the record, probes its base path and normalises it in place;
// std::runtime_error for the first rule it breaks.
void validateConfig(RotationConfig& config);
} // namespace streamlog
