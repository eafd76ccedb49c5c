// Declares the numeric field parsers of log patterns, one per schema number type,
// and the first bytes a number can start with.
#pragma once
#include <hlp/halfFloat.hpp>
#include <hlp/params.hpp>
#include <hlp/parser.hpp>

namespace hlp::parsers
{
// "byte", "short", "integer", "long", "unsigned_long" (T = int8_t, int16_t,
// int32_t, int64_t, uint64_t), "float", "half_float" (utils::HalfFloat),
// "double" and "scaled_float" (both double). No options; the number is
// converted and range-checked after the pattern matched, also without target.
template<typename T>
parser::Parser getNumericParser(const Params& params);
std::string numericFirstBytes(const std::vector<std::string>& options);
} // namespace hlp::parsers
