// The modules of the XML parser: handlers that take over some elements, by module name.
#pragma once
#include <functional>
#include <string>
#include <unordered_map>

#include <pugixml.hpp>

#include <base/pathWriter.hpp>

namespace hlp::parsers
{
// Takes over an element (true) or leaves it to the default conversion
// (false); anchor is the value standing for the element's parent.
using XmlModuleHandler =
    std::function<bool(const pugi::xml_node& element, json::PathWriter& writer, const json::PathWriter::Anchor& anchor)>;

// Module name to handler; "default" has an empty handler.
const std::unordered_map<std::string, XmlModuleHandler>& xmlModules();
} // namespace hlp::parsers
