#pragma once
#include <cstddef>
#include <string_view>

// Well-formed UTF-8 as the strict JSON serialisers take it: no overlong forms,
// no surrogates, nothing above U+10FFFF.
namespace base::utils
{
// Length of the well-formed sequence starting at `at`, 0 when none starts there.
std::size_t wellFormedSequenceLength(std::string_view bytes, std::size_t at);

bool isValidUtf8(std::string_view bytes);
} // namespace base::utils
