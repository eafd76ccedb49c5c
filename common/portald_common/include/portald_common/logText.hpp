#pragma once

#include <string>
#include <string_view>

#include <base/logging/lineFormat.hpp>

namespace portald::common
{

/// Outside text as it may appear in a log line: at most 128 bytes in the
/// manager log's escaped form, "..." when cut.
inline std::string boundedLogText(std::string_view text)
{
    return base::logging::boundedPlain(text, 128);
}

} // namespace portald::common
