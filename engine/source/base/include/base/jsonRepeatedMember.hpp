// Finds a member name written twice in one object of a JSON text, with the lines of both.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace json
{
// A parsed document keeps both members of a name written twice, and each reader takes one of them:
// a file the manager reads is refused instead. The first such name of the text, as "JSON member 'k'
// at line N is already set at line M of the same object"; nothing when there is none or the text is
// no JSON (its parser says why).
std::optional<std::string> repeatedMember(std::string_view text);
} // namespace json
