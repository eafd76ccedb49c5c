// boundedLogText, the form outside text takes in the daemons' log lines.
#pragma once

#include <string>
#include <string_view>

#include <line_format/lineFormat.hpp>

namespace portald::common
{

/// Outside text as it may appear in a log line: at most 128 bytes in the
/// printable form (the backslash and every byte outside 0x20 to 0x7e as
/// \xNN), "..." when cut, so text from agents and peers reads back unambiguously.
inline std::string boundedLogText(std::string_view text)
{
    return base::logging::boundedPrintable(text, 128);
}

} // namespace portald::common
