// The configuration's XML element texts: concatenation, blank checks and the lines of elements.
#include "xml_text.hpp"

#include <algorithm>

namespace manager_config
{
namespace
{
// Collects and tests the text directly under an element, and turns byte offsets into line numbers
// for messages. isTextNode makes PCDATA and CDATA count alike, and text of nested elements is not
// included. Both lineSuffix and lineOfPath end in lineAt: the first gets its offset from the
// caller, the second parses the text again and walks a path down to a node.
bool isTextNode(const pugi::xml_node& node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

std::size_t lineAt(std::string_view text, std::ptrdiff_t offset)
{
    std::size_t end = offset < 0 ? 0 : std::min(static_cast<std::size_t>(offset), text.size());
    return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'))
           + 1;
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
    return " (line " + std::to_string(lineAt(text, offset)) + ")";
}

std::size_t lineOfPath(std::string_view text, std::string_view path)
{
    pugi::xml_document xml;
    if (path.empty() || !xml.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto))
    {
        return 0;
    }
    auto node = xml.child("kelto_config");
    if (!node)
    {
        return 0;
    }
    // Index 0 holds the pointer's leading slash, so the first segment starts at 1.
    std::size_t start = 1;
    while (start <= path.size())
    {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string segment(path.substr(start, end - start));
        start = end + 1;
        pugi::xml_node next;
        // A segment of digits counts child elements from 0 whatever their names, skipping text and
        // comments: "/indexer/hosts/1" leads to the second element inside <hosts>.
        if (!segment.empty() && segment.find_first_not_of("0123456789") == std::string::npos)
        {
            auto place = std::stoul(segment);
            for (auto child = node.first_child(); child && !next; child = child.next_sibling())
            {
                if (child.type() == pugi::node_element && place-- == 0)
                {
                    next = child;
                }
            }
        }
        else
        {
            for (const auto& child : node.children(segment.c_str()))
            {
                next = child;
            }
        }
        if (!next)
        {
            break;
        }
        node = next;
    }
    return lineAt(text, node.offset_debug());
}
} // namespace manager_config
