// Writes a field of the syntax tree back as pattern text, for messages.
#include <logpar/syntaxTree.hpp>

namespace hlp::logpar::parser
{
std::string fieldText(const Field& field)
{
    std::string text = "<";
    if (field.optional)
    {
        text += '?';
    }
    text += field.name.value;
    for (const auto& arg : field.args)
    {
        text += '/';
        text += arg;
    }
    text += '>';
    return text;
}
} // namespace hlp::logpar::parser
