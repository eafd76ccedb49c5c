// escapeForLog: 64 bytes of printable ASCII, the rest as \xNN.
#include <holdings_sync/logEscape.hpp>

#include <line_format/lineFormat.hpp>

namespace invsync::sync
{

std::string escapeForLog(std::string_view name)
{
    constexpr size_t kShown = 64;
    std::string out;
    out.reserve(kShown + 3);
    base::logging::appendEscapedPrintable(out, name.substr(0, kShown));
    if (name.size() > kShown)
    {
        out.append("...");
    }
    return out;
}

} // namespace invsync::sync
