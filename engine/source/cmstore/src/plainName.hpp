// The plain path component rule of namespace and space names.
#pragma once
#include <algorithm>
#include <string_view>

namespace cm::store
{
// Non-empty ASCII letters, digits and "_": always one plain path component.
inline bool isPlainName(std::string_view text)
{
    return !text.empty()
           && std::all_of(text.begin(),
                          text.end(),
                          [](char c)
                          {
                              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                                     || c == '_';
                          });
}
} // namespace cm::store
