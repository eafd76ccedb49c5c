// base::utils::isValidUtf8 and the length of a well-formed UTF-8 sequence.
#pragma once
#include <cstddef>
#include <string_view>

// Well-formed UTF-8 as the strict JSON serialisers take it: no overlong forms,
// no surrogates, nothing above U+10FFFF.
namespace base::utils
{
// Length of the well-formed sequence starting at `at`, 0 when none starts
// there. `illFormed`, when given, receives the length of the maximal prefix of
// a sequence there (at least 1): the bytes that one U+FFFD replaces.
std::size_t wellFormedSequenceLength(std::string_view bytes, std::size_t at, std::size_t* illFormed = nullptr);

bool isValidUtf8(std::string_view bytes);
} // namespace base::utils
