// The "binary" parser: the longest Base64 run in groups of four, written unchanged.
#include <hlp/parsers/binary.hpp>

#include <stdexcept>

namespace hlp::parsers
{
namespace
{
bool isBase64(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The longest run of the alphabet and at most two '='; the whole must be
// groups of four, with no backtracking to a shorter valid prefix.
syntax::Result getSynParser(std::string_view input)
{
    size_t n = 0;
    while (n < input.size() && isBase64(input[n]))
    {
        ++n;
    }
    if (n == 0)
    {
        return abs::makeFailure<std::string_view>(input);
    }
    for (int pad = 0; pad < 2 && n < input.size() && input[n] == '='; ++pad)
    {
        ++n;
    }
    if (n % 4 != 0)
    {
        return abs::makeFailure<std::string_view>(input);
    }
    return abs::makeSuccess<std::string_view>({}, input.substr(n), false);
}
} // namespace

parser::Parser getBinaryParser(const Params& params)
{
    if (!params.options.empty())
    {
        throw std::runtime_error("binary parser doesn't accept parameters");
    }
    return parser::fieldParser(params.name, getSynParser, parser::textSemParser(params.targetField));
}
} // namespace hlp::parsers
