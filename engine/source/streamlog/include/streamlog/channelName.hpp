// Declares the check of stream log channel names.
#pragma once
#include <string>

namespace streamlog
{
// 1 to 255 bytes of ASCII letters, digits, '_' and '-'; std::runtime_error otherwise.
void validateChannelName(const std::string& name);
} // namespace streamlog
