// Declares the bounded failure report of a parse, drawn from its trace tree.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <parsec/result.hpp>

namespace parsec
{
// Report of a failed parse: the main (deepest first) failure, the failed
// leaves, and with detailed set the drawing of the trace tree. Bounded: past
// 32 leaves only those furthest into the text are listed, a text over 256
// bytes is shown as a window around each caret, and the report is cut at
// 64 KiB with "...".
std::string formatError(std::string_view text, const Trace& trace, bool detailed);

// Drawing of a trace and everything below it, one line per trace.
std::string formatTrace(const Trace& trace, bool isLast, const std::string& prefix);

// Follows the first failed inner trace at every level.
const Trace& findDeepestFailure(const Trace& trace);

// Every failed trace without inner traces, depth first, left to right.
std::vector<std::reference_wrapper<const Trace>> collectLeafFailures(const Trace& trace);
} // namespace parsec
