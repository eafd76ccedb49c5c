// The configuration's XML front end: size cap, raw text checks, parser and root element.
#include "front_end.hpp"

#include <pugixml.hpp>

#include <manager_config/manager_config.hpp>

#include "convert.hpp"
#include "raw_text.hpp"
#include "schema.hpp"
#include "xml_text.hpp"

namespace manager_config
{
namespace
{
// Turns XML text into the JSON document in stages: size cap, parser, raw text checks, root
// element, then a conversion guided by the schema's hints. The stages before the conversion return
// their first problem and end the work. Conversion problems go to the caller's list while the
// return value stays empty, so a caller has to look at both. checkRoot needs `root` to come in
// empty, because a set node is its sign that one element was already seen.
std::optional<Error> checkRoot(std::string_view text, const pugi::xml_document& xml, pugi::xml_node& root)
{
    for (const auto& node : xml.children())
    {
        if (node.type() != pugi::node_element)
        {
            continue;
        }
        if (root)
        {
            return xmlProblem("exactly one <kelto_config> root element is expected"
                              + lineSuffix(text, node.offset_debug()));
        }
        root = node;
    }
    if (!root)
    {
        return xmlProblem("no root element; expected <kelto_config>");
    }
    if (std::string_view(root.name()) != "kelto_config")
    {
        return xmlProblem(std::string("the root element must be <kelto_config>, found <") + root.name() + ">"
                          + lineSuffix(text, root.offset_debug()));
    }
    if (root.first_attribute())
    {
        return xmlProblem("the <kelto_config> root element takes no attributes");
    }
    return std::nullopt;
}
} // namespace

std::optional<Error> parseXmlText(std::string_view text, rapidjson::Document& document, Problems& problems)
{
    // Done before any check, so a fatal return still leaves an empty object and not a null value.
    document.SetObject();
    if (text.size() > kMaxConfigSize)
    {
        return Error {"", "configuration file larger than " + std::to_string(kMaxConfigSize) + " bytes"};
    }

    pugi::xml_document xml;
    auto result = xml.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result)
    {
        return xmlProblem(result.description() + lineSuffix(text, result.offset));
    }
    // Other encodings pugixml has converted; their bytes are no UTF-8 text.
    if (result.encoding == pugi::encoding_utf8)
    {
        if (auto problem = checkUtf8(text))
        {
            return problem;
        }
    }
    // Runs on the original text and only after the parser accepted it, because the parsed tree no
    // longer shows how a reference or a comment was written.
    if (auto problem = checkRawText(text))
    {
        return problem;
    }
    pugi::xml_node root;
    if (auto problem = checkRoot(text, xml, root))
    {
        return problem;
    }

    const auto& schema = schemaDocument();
    convertElement(root, hintsOf(&schema), document, document.GetAllocator(), "", 1, problems);
    return std::nullopt;
}
} // namespace manager_config
