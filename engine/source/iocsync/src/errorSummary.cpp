// Shortens indexer failure texts: the message before any JSON body, with the body's error
// type and reason, truncated with an ellipsis.
#include <iocsync/errorSummary.hpp>

#include <base/json.hpp>
#include <base/utils/stringUtils.hpp>

namespace ioc::sync
{
namespace
{
constexpr std::size_t kSummaryLimit = 400;
constexpr std::size_t kReasonLimit = 160;
constexpr std::string_view kTrailing = " ,.:";
constexpr std::string_view kResponse = "Response";

// Trims the trailing punctuation, drops a closing "Response" and trims again, since another
// separator may stand before that word: "Search failed, Response: " becomes "Search failed,
// Response" and then "Search failed".
std::string cleanPrefix(std::string_view text)
{
    auto prefix = base::utils::trimEnd(text, kTrailing);
    if (prefix.size() >= kResponse.size() && prefix.compare(prefix.size() - kResponse.size(), kResponse.size(), kResponse) == 0)
    {
        prefix = base::utils::trimEnd(std::string_view(prefix).substr(0, prefix.size() - kResponse.size()), kTrailing);
    }
    return prefix;
}
} // namespace

std::string truncateWithEllipsis(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
    {
        return std::string(text);
    }
    // Below four there is no room for a character and three dots, so the text is cut plainly. With
    // a limit under three, the unsigned limit - 3 further down would also wrap round.
    if (limit < 4)
    {
        return std::string(text.substr(0, limit));
    }
    return std::string(text.substr(0, limit - 3)) + "...";
}

std::string summarizeIndexerError(std::string_view text)
{
    const auto brace = text.find('{');
    if (brace == std::string_view::npos)
    {
        return truncateWithEllipsis(text, kSummaryLimit);
    }
    std::string reason;
    std::string type;
    try
    {
        const json::Json body(text.substr(brace));
        // An "error" that is itself a string serves as the reason: {"error":"boom"} gives "boom"
        // and leaves the type empty.
        reason = body.getString("/error/reason").value_or(body.getString("/error").value_or(""));
        type = body.getString("/error/type").value_or("");
    }
    catch (const std::exception&)
    {
        // Not JSON after all: the prefix alone.
    }
    auto summary = cleanPrefix(text.substr(0, brace));
    if (summary.empty())
    {
        summary = "Indexer error";
    }
    if (!reason.empty() || !type.empty())
    {
        summary += " (" + type;
        if (!reason.empty() && !type.empty())
        {
            summary += ": ";
        }
        // The reason has its own, smaller limit, so a long one does not push out the closing
        // parenthesis: 200 characters become 157 and three dots.
        summary += truncateWithEllipsis(reason, kReasonLimit) + ")";
    }
    return truncateWithEllipsis(summary, kSummaryLimit);
}
} // namespace ioc::sync
