// The "bool" parser: "true" or "false" in any case, written as a JSON boolean.
#include <hlp/parsers/bool.hpp>

#include <memory>
#include <stdexcept>

namespace hlp::parsers
{
namespace
{
// Tokens point at the semantic parsers held here, so the state has to outlive every token made
// from it.
struct BoolState
{
    std::string name;
    syntax::Parser trueSyntax;
    parser::SemParser trueSemParser;
    syntax::Parser falseSyntax;
    parser::SemParser falseSemParser;
};

// The value is fixed when the parser is built and the matched text is ignored. The capture takes a
// raw pointer to the path, which the lambda's shared ownership keeps alive.
parser::SemParser boolSemParser(std::shared_ptr<const parser::FieldPath> target, bool value)
{
    return [target, value](std::string_view, std::uint64_t, bool) -> std::variant<parser::Mapper, base::Error>
    {
        json::Capture capture {target.get(), json::Capture::Kind::BOOL, {}};
        capture.boolean = value;
        return parser::Mapper::capture(capture);
    };
}
} // namespace

parser::Parser getBoolParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("bool parser doesn't accept parameters");
    }

    auto state = std::make_shared<BoolState>();
    state->name = params.name;
    state->trueSyntax = syntax::parsers::literal("true", false);
    state->falseSyntax = syntax::parsers::literal("false", false);
    if (params.targetField.empty())
    {
        state->trueSemParser = parser::noSemParser();
        state->falseSemParser = parser::noSemParser();
    }
    else
    {
        auto target = std::make_shared<const parser::FieldPath>(params.targetField);
        state->trueSemParser = boolSemParser(target, true);
        state->falseSemParser = boolSemParser(target, false);
    }

    // Copies of the parser share this one state, so the addresses handed out in tokens stay the
    // same whichever copy runs.
    return [state = std::shared_ptr<const BoolState>(std::move(state))](std::string_view input)
    {
        auto word = [&input](const syntax::Parser& syntax, const parser::SemParser& semParser)
        {
            auto result = syntax(input);
            if (!result.success)
            {
                return abs::makeFailure<parser::SemToken>(input);
            }
            // The matched text is what the syntax consumed: "TRUE,x" with ",x" remaining gives 6 -
            // 2 = 4 bytes, "TRUE".
            parser::SemToken token {input.substr(0, input.size() - result.remaining.size()), &semParser};
            return abs::makeSuccess(std::move(token), result.remaining, true);
        };

        // Nothing here checks what follows the word, so "trueish" matches and leaves "ish" for
        // whatever reads next.
        if (auto result = word(state->trueSyntax, state->trueSemParser); result.success)
        {
            return result;
        }
        if (auto result = word(state->falseSyntax, state->falseSemParser); result.success)
        {
            return result;
        }
        // Failures inside the helper carry no name; only this one, after both words were tried,
        // reports the parser's.
        return abs::makeFailure<parser::SemToken>(input, state->name);
    };
}

// Both cases of the first letter of each literal above; a change to those words has to be made
// here too.
std::string boolFirstBytes(const std::vector<std::string>&)
{
    return "tTfF";
}
} // namespace hlp::parsers
