// The configuration's XML element texts: concatenation and blank checks.
#include "xml_text.hpp"

#include <algorithm>

namespace manager_config
{
namespace
{
bool isTextNode(const pugi::xml_node& node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}
} // namespace

std::string elementText(const pugi::xml_node& element)
{
    std::string text;
    for (const auto& child : element.children())
    {
        if (isTextNode(child))
        {
            text += child.value();
        }
    }
    return text;
}

bool isBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

bool hasNonBlankText(const pugi::xml_node& element)
{
    return std::any_of(element.begin(),
                       element.end(),
                       [](const pugi::xml_node& child) { return isTextNode(child) && !isBlank(child.value()); });
}

bool hasChildElements(const pugi::xml_node& element)
{
    return static_cast<bool>(element.find_child([](const pugi::xml_node& child)
                                                { return child.type() == pugi::node_element; }));
}

Error xmlProblem(const std::string& detail)
{
    return Error {"", "invalid XML: " + detail};
}

std::string lineSuffix(std::string_view text, std::ptrdiff_t offset)
{
    std::size_t end = offset < 0 ? 0 : std::min(static_cast<std::size_t>(offset), text.size());
    auto lines = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
    return " (line " + std::to_string(lines + 1) + ")";
}
} // namespace manager_config
