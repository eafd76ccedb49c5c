// Resource name parsing and validation, full form and concatenation.
#include <base/name.hpp>

#include <algorithm>
#include <stdexcept>

#include <base/utils/stringUtils.hpp>

namespace base
{
namespace
{
// Builds resource names from text or ready-made parts and joins them back with slashes. The
// constructors that take text or parts end in validate, so a name that breaks the rules throws
// instead of coming into being.
bool isValidPart(const std::string& part)
{
    return !part.empty()
           && std::all_of(part.begin(),
                          part.end(),
                          [](char c)
                          {
                              return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                                     || c == '-' || c == '_';
                          });
}
} // namespace

Name::Name(std::string_view text)
    : m_parts(utils::split(text, '/'))
{
    validate(m_parts, m_parts.size());
}

Name::Name(const std::string& text)
    : Name(std::string_view {text})
{
}

Name::Name(const char* text)
    : Name(std::string {text})
{
}

Name::Name(std::vector<std::string> parts)
    : m_parts(std::move(parts))
{
    validate(m_parts, m_parts.size());
}

std::string Name::fullName() const
{
    return utils::join(m_parts, "/");
}

Name Name::operator+(const Name& other) const
{
    auto parts = m_parts;
    parts.insert(parts.end(), other.m_parts.begin(), other.m_parts.end());
    // Goes through the validating constructor, so two valid names whose parts together exceed
    // MAX_PARTS throw.
    return Name(std::move(parts));
}

void Name::validate(const std::vector<std::string>& parts, std::size_t count)
{
    // Needed on its own, because all_of below accepts an empty list.
    if (count == 0)
    {
        throw std::runtime_error("Name cannot be empty");
    }
    if (count > MAX_PARTS)
    {
        throw std::runtime_error(
            fmt::format("Name size must have {} parts at most at most, but the one inserted has {}", MAX_PARTS, count));
    }
    // A slash is not an allowed character, so a part such as "a/b" is refused and fullName keeps
    // the part boundaries clear.
    if (!std::all_of(parts.begin(), parts.end(), isValidPart))
    {
        throw std::runtime_error(fmt::format("Invalid resource name: '{}'", utils::join(parts, "/")));
    }
}
} // namespace base
