// parseDecimalUint32: digits only, with the 32-bit overflow check.
#include <text/decimal.hpp>

namespace portald::common
{

// Builds the value digit by digit and gives nullopt for empty text, any other character or a value
// above 4294967295.
std::optional<std::uint32_t> parseDecimalUint32(std::string_view text) noexcept
{
    if (text.empty())
    {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit value cannot wrap however long the text is.
        if (value > UINT32_MAX)
        {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace portald::common
