// The "xml" parser: reads an XML text and writes it as a JSON object within a depth limit,
// letting a module take over some elements.
#include <hlp/parsers/xml.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "documentMapper.hpp"
#include "xmlModules.hpp"

namespace hlp::parsers
{
namespace
{
// Limits two counts that can differ: how deep the elements nest, which bounds the recursion, and
// how deep the JSON gets, where arrays of repeated elements add levels of their own.
constexpr int kMaxDepth = 256;

// One JSON object being filled: its depth (the root value is 1), the deepest
// depth reached inside it, and per child name the deepest depth inside the
// first child of that name (it moves down a level when a second one comes).
struct Level
{
    int depth;
    int deepest;
    std::unordered_map<std::string, int> firstDeepest;
};

// Writes each child element of node below anchor and calls itself for their children. False means
// a limit was passed; the document is then left half written, and the caller must drop it.
bool xmlNodeToJson(const pugi::xml_node& node,
                   json::PathWriter& writer,
                   const XmlModuleHandler& handler,
                   const json::PathWriter::Anchor& anchor,
                   Level& parent,
                   int level)
{
    for (const auto& element : node.children())
    {
        // Text nodes are passed over here because an element's text is read through element.text()
        // below.
        if (element.type() != pugi::node_element)
        {
            continue;
        }
        // Tested per element found, so an element at the limit is accepted as long as it has no
        // child elements.
        if (level > kMaxDepth)
        {
            return false;
        }
        // A handled element gets no value of its own: its children are walked with the same anchor
        // and parent and so land one element higher. The level still rises, so handled elements
        // count toward the recursion limit.
        if (handler && handler(element, writer, anchor))
        {
            if (element.first_child() && !xmlNodeToJson(element, writer, handler, anchor, parent, level + 1))
            {
                return false;
            }
            continue;
        }

        const std::string name = element.name();
        const std::string key = "/" + name;
        const int d = parent.depth;
        const auto existing = writer.findAnchor(anchor, key);
        // A first child sits one level below its parent. A repeated one sits inside an array and
        // so two below: under the root value at 1, the first a is at 2 and the second at 3.
        Level own {existing ? d + 2 : d + 1, existing ? d + 2 : d + 1, {}};
        if (own.depth > kMaxDepth)
        {
            return false;
        }
        auto target = anchor;
        if (!existing)
        {
            target = writer.createAnchor(anchor, key);
        }
        else if (writer.isObject(*existing, ""))
        {
            const auto recorded = parent.firstDeepest.find(name);
            // When the second child of a name arrives, the first moves from /a to /a/0 and all
            // inside it sinks one level, so its recorded depth is checked again: 256 becomes 257
            // and is refused. An object with no record is counted as being at d + 2.
            const int first = recorded == parent.firstDeepest.end() ? d + 2 : recorded->second + 1;
            if (first > kMaxDepth)
            {
                return false;
            }
            parent.deepest = std::max(parent.deepest, first);
            // The array keeps the first child as item 0, so the new one goes to item 1.
            writer.setArray(anchor, key);
            target = writer.createAnchor(anchor, key + "/1");
        }
        else if (writer.isArray(*existing, ""))
        {
            // The size is read before the append, so it is the index of the new item: with two
            // items present, the third is written at /2.
            const auto size = writer.size(*existing, "");
            static const json::Json emptyObject {"{}"};
            writer.appendJson(*existing, emptyObject, "");
            target = writer.createAnchor(anchor, fmt::format("{}/{}", key, size));
        }
        else
        {
            // A value another element's handler left there is replaced.
            target = *existing;
        }

        // Text and attributes get prefixed names, which keeps them apart from child elements: an
        // element a with attribute x="1" and text t becomes {"a": {"#text": "t", "@x": "1"}}.
        const auto text = element.text();
        if (text)
        {
            writer.setString(target, text.get(), "/#text");
        }
        for (const auto& attribute : element.attributes())
        {
            writer.setString(target, attribute.value(), fmt::format("/@{}", attribute.name()));
        }
        // Makes an empty element appear as {} and lets a later sibling of the same name find an
        // object to turn into an array.
        if (!text && !element.first_attribute())
        {
            writer.setObject(target, "");
        }
        if (element.first_child() && !xmlNodeToJson(element, writer, handler, target, own, level + 1))
        {
            return false;
        }
        // Must follow the recursion, which raises own.deepest as it goes down.
        parent.deepest = std::max(parent.deepest, own.deepest);
        // try_emplace keeps the first child's depth; later children of that name are already
        // counted at their place in the array.
        parent.firstDeepest.try_emplace(name, own.deepest);
    }
    return true;
}

parser::SemParser getSemParser(std::string target, XmlModuleHandler handler)
{
    return [target = parser::FieldPath(std::move(target)), handler = std::move(handler)](
               std::string_view text, std::uint64_t, bool withDetail) -> std::variant<parser::Mapper, base::Error>
    {
        pugi::xml_document xml;
        // The default flags drop text made only of white space, so indentation between elements
        // does not show up as #text. The buffer is copied by the library, and the input stays
        // unchanged.
        if (!xml.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto))
        {
            return base::Error {withDetail ? "Invalid XML" : ""};
        }
        json::Json document;
        {
            // The inner scope ends the writer before the document it refers to is moved away.
            json::PathWriter writer(document, 128);
            Level root {1, 1, {}};
            if (!xmlNodeToJson(xml, writer, handler, writer.root(), root, 1))
            {
                return base::Error {
                    withDetail ? fmt::format("XML {} ({})", "nesting depth exceeds the limit", kMaxDepth) : ""};
            }
        }
        // Tested only after the conversion, so bad or too deeply nested XML fails even without a
        // target.
        if (target.text().empty())
        {
            return parser::noMapper();
        }
        return documentMapper(std::move(document), target);
    };
}
} // namespace

parser::Parser getXMLParser(const Params& params)
{
    if (params.endTokens.empty())
    {
        throw std::runtime_error("XML parser requires end token.");
    }
    if (params.options.size() > 1)
    {
        throw std::runtime_error("XML parser requires 0 or 1 arguments.");
    }
    const std::string module = params.options.empty() ? "default" : params.options.front();
    // For "default" the handler found is empty, and the walk then skips the handler call.
    const auto found = xmlModules().find(module);
    if (found == xmlModules().end())
    {
        throw std::runtime_error(fmt::format("XML parser module {} not found.", module));
    }
    return parser::fieldParser(params.name,
                               syntax::parsers::toEndTokens(params.endTokens),
                               getSemParser(params.targetField, found->second));
}
} // namespace hlp::parsers
