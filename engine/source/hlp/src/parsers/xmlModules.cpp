// The XML parser's modules: "default", and "windows" for event-log records and their
// named Data elements.
#include "xmlModules.hpp"

#include <string_view>

#include <base/json.hpp>

namespace hlp::parsers
{
namespace
{
// Windows event-log records: Event disappears and each named Data element
// becomes one member of its parent; unnamed Data elements give an array.
bool windowsHandler(const pugi::xml_node& element, json::PathWriter& writer, const json::PathWriter::Anchor& anchor)
{
    const std::string_view name = element.name();
    if (name == "Event")
    {
        return true;
    }
    if (name != "Data")
    {
        return false;
    }
    const auto nameAttribute = element.attribute("Name");
    if (!nameAttribute)
    {
        const auto first = element.first_child();
        const bool isText = first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata;
        writer.appendString(anchor, isText ? first.value() : "", "");
        return true;
    }
    if (!writer.isObject(anchor, ""))
    {
        writer.setObject(anchor, "");
    }
    writer.setString(anchor, element.text().get(), json::Json::dotPathToPointer(nameAttribute.value(), true));
    return true;
}
} // namespace

const std::unordered_map<std::string, XmlModuleHandler>& xmlModules()
{
    static const std::unordered_map<std::string, XmlModuleHandler> modules {
        {"default", XmlModuleHandler {}},
        {"windows", windowsHandler},
    };
    return modules;
}
} // namespace hlp::parsers
