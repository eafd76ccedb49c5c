#ifndef HOLDINGS_SYNC_UTF8_HPP
#define HOLDINGS_SYNC_UTF8_HPP

#include <string_view>

namespace invsync::sync
{

/// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF
/// (what the JSON serialiser's strict check accepts).
bool isValidUtf8(std::string_view bytes);

} // namespace invsync::sync

#endif // HOLDINGS_SYNC_UTF8_HPP
