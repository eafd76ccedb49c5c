#include <text/hex.hpp>

namespace base::utils
{
void hexInto(std::span<const unsigned char> bytes, char* out)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const unsigned char byte : bytes)
    {
        *out++ = kDigits[byte >> 4];
        *out++ = kDigits[byte & 0x0F];
    }
}

std::string hexOf(std::span<const unsigned char> bytes)
{
    std::string out(bytes.size() * 2, '\0');
    hexInto(bytes, out.data());
    return out;
}

std::string hexOf(std::string_view bytes)
{
    return hexOf(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}
} // namespace base::utils
