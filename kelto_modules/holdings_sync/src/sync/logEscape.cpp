#include <holdings_sync/logEscape.hpp>

namespace invsync::sync
{

std::string escapeForLog(std::string_view name)
{
    constexpr size_t kShown = 64;
    constexpr char kHex[] = "0123456789abcdef";
    const auto shown = name.substr(0, kShown);
    std::string out;
    out.reserve(shown.size() + 3);
    for (const char c : shown)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E && byte != '\\')
        {
            out.push_back(c);
        }
        else
        {
            out.append("\\x");
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    if (name.size() > kShown)
    {
        out.append("...");
    }
    return out;
}

} // namespace invsync::sync
