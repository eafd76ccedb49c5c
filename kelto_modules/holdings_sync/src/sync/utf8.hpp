#ifndef HOLDINGS_SYNC_UTF8_HPP
#define HOLDINGS_SYNC_UTF8_HPP

#include <cstddef>
#include <string_view>

namespace invsync::sync
{

/// Length of the well-formed UTF-8 sequence starting at `at`, 0 when none starts there:
/// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t wellFormedSequenceLength(std::string_view bytes, size_t at);

/// Well-formed UTF-8 throughout (what the JSON serialiser's strict check accepts).
bool isValidUtf8(std::string_view bytes);

} // namespace invsync::sync

#endif // HOLDINGS_SYNC_UTF8_HPP
