// parseXmlText, which turns kelto-manager.conf's text into the JSON document.
#pragma once
#include <optional>
#include <string_view>

#include <rapidjson/document.h>

#include <manager_config/error.hpp>

namespace manager_config
{
// Caps, parses and checks the XML text, then converts its root element into
// `document`. Returns the fatal problem, if any; conversion problems go to
// `problems`.
std::optional<Error> parseXmlText(std::string_view text, rapidjson::Document& document, Problems& problems);
} // namespace manager_config
