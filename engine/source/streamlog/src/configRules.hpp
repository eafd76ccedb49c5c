// Declares the check and normalisation of a channel's settings.
#pragma once
#include <string>

#include <streamlog/channelName.hpp>
#include <streamlog/rotationConfig.hpp>

namespace streamlog
{
// Checks the record, probes its base path and normalises it in place;
// std::runtime_error for the first rule it breaks.
void validateConfig(RotationConfig& config);
} // namespace streamlog
