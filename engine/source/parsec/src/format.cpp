// Builds the failure report of a parse: the main error, the failed leaves and the trace
// drawing, bounded in size around each caret.
#include <parsec/format.hpp>

#include <algorithm>

namespace parsec
{
namespace
{
// A report is built for every asset that fails, so it stays small however
// long the text is and however many alternatives failed in it.
constexpr std::size_t MAX_REPORT_BYTES = 64 * 1024;
constexpr std::size_t WHOLE_TEXT_BYTES = 256;   // shorter texts are shown whole
constexpr std::size_t CONTEXT_BYTES = 64;       // else this much on each side of a caret
constexpr std::size_t MAX_LISTED_FAILURES = 32;
constexpr std::string_view ELLIPSIS = "...";

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Moves a cut forward to the start of a character.
std::size_t characterStart(std::string_view text, std::size_t at)
{
    while (at < text.size() && isContinuationByte(text[at]))
    {
        ++at;
    }
    return at;
}

void appendFailure(std::string& out, std::string_view text, const Trace& trace)
{
    out += trace.message.text();
    out += " at ";
    out += std::to_string(trace.index);
    out += '\n';
    const auto index = std::min(trace.index, text.size());
    std::size_t begin = 0;
    std::size_t end = text.size();
    if (text.size() > WHOLE_TEXT_BYTES)
    {
        begin = index > CONTEXT_BYTES ? characterStart(text, index - CONTEXT_BYTES) : 0;
        begin = std::min(begin, index);
        end = characterStart(text, std::min(text.size(), index + CONTEXT_BYTES));
    }
    std::size_t caret = index - begin;
    if (begin > 0)
    {
        out += ELLIPSIS;
        caret += ELLIPSIS.size();
    }
    out += text.substr(begin, end - begin);
    if (end < text.size())
    {
        out += ELLIPSIS;
    }
    out += '\n';
    out.append(caret, '-');
    out += "^\n";
}

// With many failures: those at the furthest position the parse reached, then
// the ones closest behind it, kept in their order.
std::vector<std::reference_wrapper<const Trace>>
selectFailures(const std::vector<std::reference_wrapper<const Trace>>& failures)
{
    if (failures.size() <= MAX_LISTED_FAILURES)
    {
        return failures;
    }
    std::vector<std::size_t> order(failures.size());
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        order[i] = i;
    }
    std::stable_sort(order.begin(),
                     order.end(),
                     [&](std::size_t a, std::size_t b) { return failures[a].get().index > failures[b].get().index; });
    order.resize(MAX_LISTED_FAILURES);
    std::sort(order.begin(), order.end());

    std::vector<std::reference_wrapper<const Trace>> selected;
    selected.reserve(order.size());
    for (const auto i : order)
    {
        selected.push_back(failures[i]);
    }
    return selected;
}

// Stops once out holds limit bytes: the prefixes grow with the depth, so a
// whole drawing of a deep trace can be far larger than the trace.
void drawTrace(std::string& out, const Trace& trace, bool isLast, const std::string& prefix, std::size_t limit)
{
    struct Pending
    {
        const Trace* trace;
        bool last;
        std::size_t depth;
    };
    std::vector<Pending> pending {{&trace, isLast, 0}};
    std::vector<bool> lastAtDepth; // whether each ancestor level drew its last child
    while (!pending.empty() && out.size() < limit)
    {
        const auto [current, last, depth] = pending.back();
        pending.pop_back();
        lastAtDepth.resize(depth);

        out += prefix;
        for (const bool ancestorLast : lastAtDepth)
        {
            out += ancestorLast ? "   " : "\u2502  ";
        }
        out += last ? "\u2514\u2500" : "\u251c\u2500";
        if (current->message)
        {
            out += current->message.text();
            out += " at ";
            out += std::to_string(current->index);
            out += '\n';
        }
        else
        {
            out += "succeeded \n";
        }

        if (current->innerTraces && !current->innerTraces->empty())
        {
            lastAtDepth.push_back(last);
            const auto& inner = *current->innerTraces;
            for (auto it = inner.rbegin(); it != inner.rend(); ++it)
            {
                pending.push_back({&*it, it == inner.rbegin(), depth + 1});
            }
        }
    }
}
} // namespace

// The walks keep their own stacks: grammars may nest as deep as their input.
std::string formatTrace(const Trace& trace, bool isLast, const std::string& prefix)
{
    std::string out;
    drawTrace(out, trace, isLast, prefix, std::string::npos);
    return out;
}

const Trace& findDeepestFailure(const Trace& trace)
{
    const Trace* current = &trace;
    while (current->innerTraces)
    {
        const Trace* failed = nullptr;
        for (const auto& inner : *current->innerTraces)
        {
            if (!inner.success)
            {
                failed = &inner;
                break;
            }
        }
        if (failed == nullptr)
        {
            break;
        }
        current = failed;
    }
    return *current;
}

std::vector<std::reference_wrapper<const Trace>> collectLeafFailures(const Trace& trace)
{
    std::vector<std::reference_wrapper<const Trace>> failures;
    std::vector<const Trace*> pending {&trace};
    while (!pending.empty())
    {
        const Trace* current = pending.back();
        pending.pop_back();
        if (current->innerTraces)
        {
            const auto& inner = *current->innerTraces;
            for (auto it = inner.rbegin(); it != inner.rend(); ++it)
            {
                pending.push_back(&*it);
            }
        }
        else if (!current->success)
        {
            failures.emplace_back(*current);
        }
    }
    return failures;
}

std::string formatError(std::string_view text, const Trace& trace, bool detailed)
{
    std::string out = "\nMain error: ";
    appendFailure(out, text, findDeepestFailure(trace));

    const auto failures = collectLeafFailures(trace);
    if (!failures.empty())
    {
        out += "\nList of errors:\n";
        for (const auto& failure : selectFailures(failures))
        {
            appendFailure(out, text, failure.get());
        }
        if (failures.size() > MAX_LISTED_FAILURES)
        {
            out += "(" + std::to_string(failures.size() - MAX_LISTED_FAILURES) + " more errors not listed)\n";
        }
    }

    if (detailed && out.size() < MAX_REPORT_BYTES)
    {
        out += "\nDetailed trace:\n";
        drawTrace(out, trace, true, "", MAX_REPORT_BYTES);
    }
    if (out.size() > MAX_REPORT_BYTES)
    {
        auto cut = MAX_REPORT_BYTES - ELLIPSIS.size();
        while (cut > 0 && isContinuationByte(out[cut]))
        {
            --cut;
        }
        out.resize(cut);
        out += ELLIPSIS;
    }
    return out;
}
} // namespace parsec
