// Pattern, a schema's regular expression for the validator's pattern keywords.
#pragma once
#include <memory>
#include <string_view>

namespace kconf_validator
{
// An ECMA-262 style regular expression of a schema, searched (not anchored)
// in UTF-8 text.
class Pattern
{
public:
    // Throws std::runtime_error when the expression does not compile.
    explicit Pattern(std::string_view expression);
    ~Pattern();
    Pattern(Pattern&&) noexcept;

    // False also when the text is not UTF-8 or the match gives up.
    bool search(std::string_view text) const;

private:
    struct Code;
    std::unique_ptr<Code> m_code;
};
} // namespace kconf_validator
