// Writes an exception and its nested ones, indented by depth.
#include "errorText.hpp"

namespace verdictd
{
namespace
{
void append(std::string& text, const std::exception& error, size_t depth)
{
    text.append(depth, ' ');
    text += error.what();
    try
    {
        std::rethrow_if_nested(error);
    }
    catch (const std::exception& nested)
    {
        append(text, nested, depth + 1);
    }
    catch (...)
    {
    }
}
} // namespace

std::string nestedErrorText(const std::exception& error)
{
    std::string text;
    append(text, error, 0);
    return text;
}
} // namespace verdictd
