// Helpers of the check expression tests: a term parser, a term builder recording its calls
// and an event that says what each term answers.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <logicexpr/logicexpr.hpp>

namespace logicexpr::test
{
// A term is a run of lower-case letters, digits and '_'; the event says what
// each term answers and records the order of the calls.
struct State
{
    std::map<std::string, bool> answers;
    std::vector<std::string> calls;
};
using Event = std::shared_ptr<State>;

inline parsec::Parser<std::string> termParser()
{
    return [](std::string_view text, std::size_t pos) -> parsec::Result<std::string>
    {
        auto end = pos;
        while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= '0' && text[end] <= '9')
                                     || text[end] == '_'))
        {
            ++end;
        }
        if (end == pos)
        {
            return parsec::makeError<std::string>("term expected", pos);
        }
        return parsec::makeSuccess(std::string(text.substr(pos, end - pos)), end);
    };
}

inline evaluator::TermBuilder<Event, std::string> termBuilder(std::vector<std::string>* built = nullptr)
{
    return [built](std::string& name) -> evaluator::Expression<Event>::FunctionType
    {
        if (built)
        {
            built->push_back(name);
        }
        return [name](const Event& event)
        {
            event->calls.push_back(name);
            return event->answers.at(name);
        };
    };
}

inline evaluator::Expression<Event>::FunctionType build(std::string_view text)
{
    return buildDijstraEvaluator<Event, std::string>(text, termBuilder(), termParser());
}
} // namespace logicexpr::test
