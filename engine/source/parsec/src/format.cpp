#include <parsec/format.hpp>

#include <tuple>

namespace parsec
{
namespace
{
void appendFailure(std::string& out, std::string_view text, const Trace& trace)
{
    out += trace.message.value_or("");
    out += " at ";
    out += std::to_string(trace.index);
    out += '\n';
    out += text;
    out += '\n';
    out.append(trace.index, '-');
    out += "^\n";
}
} // namespace

// The walks keep their own stacks: grammars may nest as deep as their input.
std::string formatTrace(const Trace& trace, bool isLast, const std::string& prefix)
{
    std::string out;
    std::vector<std::tuple<const Trace*, bool, std::string>> pending;
    pending.emplace_back(&trace, isLast, prefix);
    while (!pending.empty())
    {
        auto [current, last, linePrefix] = std::move(pending.back());
        pending.pop_back();

        out += linePrefix;
        out += last ? "└─" : "├─";
        if (current->message)
        {
            out += *current->message;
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
            const auto childPrefix = linePrefix + (last ? "   " : "│  ");
            const auto& inner = *current->innerTraces;
            for (auto it = inner.rbegin(); it != inner.rend(); ++it)
            {
                pending.emplace_back(&*it, it == inner.rbegin(), childPrefix);
            }
        }
    }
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
        for (const auto& failure : failures)
        {
            appendFailure(out, text, failure.get());
        }
    }

    if (detailed)
    {
        out += "\nDetailed trace:\n";
        out += formatTrace(trace, true, "");
    }
    return out;
}
} // namespace parsec
