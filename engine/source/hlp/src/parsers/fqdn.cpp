// The "fqdn" parser: a run of letters, digits, "-" and "." up to 253 characters,
// without a leading or doubled dot.
#include <hlp/parsers/fqdn.hpp>

#include <stdexcept>

namespace hlp::parsers
{
namespace
{
// The check runs in two steps: the longest run of allowed characters is taken first, then that run
// is judged as a whole. A name that breaks a rule is therefore refused, not cut back to a valid
// prefix: "a..b" fails instead of matching "a".
constexpr size_t kMaxLength = 253;

syntax::Parser getFQDNSynParser()
{
    return [run = syntax::combinators::times(syntax::parsers::alnum("-."), 1, 0)](std::string_view input) -> syntax::Result
    {
        auto result = run(input);
        if (!result.success)
        {
            return result;
        }
        // The result tells only what is left, so the name is found by length: "a.b c" with 2
        // characters left gives "a.b".
        const auto name = input.substr(0, input.size() - result.remaining.size());
        if (name.size() > kMaxLength)
        {
            return abs::makeFailure<std::string_view>(input, "FQDN is too long (>253)");
        }
        // The run holds at least one character, so front() has one to read. A closing dot passes:
        // "host." is accepted.
        if (name.front() == '.')
        {
            return abs::makeFailure<std::string_view>(input, "FQDN cannot start with a dot");
        }
        if (name.find("..") != std::string_view::npos)
        {
            return abs::makeFailure<std::string_view>(input, "FQDN cannot contain two consecutive dots");
        }
        return result;
    };
}
} // namespace

parser::Parser getFQDNParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("FQDN parser do not accept arguments!");
    }
    return parser::fieldParser(params.name, getFQDNSynParser(), parser::textSemParser(params.targetField));
}
} // namespace hlp::parsers
