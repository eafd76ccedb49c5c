// readVdOffsetAnswer of vdOffsetAnswer.cpp, private to vdClient.cpp.
#pragma once
// Reads the vulnerability scanner's offset answer for the scanner client.

#include <string>

#include <portald/control/vdQueryResult.hpp>

namespace portald::common
{

/// The scanner's 200 answer: an object with an unsigned "offset" (0 when absent) and a boolean
/// "enabled" (true when absent or not a boolean). Throws a standard exception otherwise.
VdQueryResult readVdOffsetAnswer(const std::string& body);

} // namespace portald::common
