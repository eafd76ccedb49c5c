// Pattern over PCRE2: a schema's regular expression compiled and searched in UTF-8.
#include "pattern.hpp"

#include <stdexcept>
#include <string>

// Must come before the include: it maps the unsuffixed PCRE2 names to the 8-bit library, which
// matches the char data passed in.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kconf_validator
{
struct Pattern::Code
{
    pcre2_code* code {nullptr};
    // Also runs when the constructor throws, since m_code is already built by then. Freeing a null
    // code does nothing.
    ~Code() { pcre2_code_free(code); }
};

Pattern::Pattern(std::string_view expression)
    : m_code(std::make_unique<Code>())
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    // "$" matches only at the very end, as in ECMA-262.
    m_code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()),
                                 expression.size(),
                                 PCRE2_UTF | PCRE2_DOLLAR_ENDONLY,
                                 &error,
                                 &offset,
                                 nullptr);
    if (m_code->code == nullptr)
    {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof(message));
        throw std::runtime_error("invalid pattern '" + std::string(expression) + "': "
                                 + reinterpret_cast<const char*>(message) + " at offset " + std::to_string(offset));
    }
}

// Defaulted here, where Code is complete, because unique_ptr needs that to delete it. A moved-from
// Pattern holds no Code and must not be searched.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;

bool Pattern::search(std::string_view text) const
{
    auto* match = pcre2_match_data_create_from_pattern(m_code->code, nullptr);
    if (match == nullptr)
    {
        throw std::bad_alloc();
    }
    const int rc = pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match, nullptr);
    pcre2_match_data_free(match);
    // PCRE2 reports both "no match" and errors as negative numbers, so they all become false.
    return rc >= 0;
}
} // namespace kconf_validator
