// The configuration tests' helpers: XML converted with or without defaults, sample data.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

#include <rapidjson/document.h>

#include "defaults.hpp"
#include "front_end.hpp"
#include "json_text.hpp"
#include "schema.hpp"

namespace manager_config::test
{
struct Converted
{
    std::optional<Error> fatal;
    Problems problems;
    std::string json;
};

// Runs the XML front end and the conversion; with `withDefaults` also the
// defaults walk.
inline Converted convertXml(std::string_view text, bool withDefaults = false)
{
    rapidjson::Document document;
    Converted result;
    result.fatal = parseXmlText(text, document, result.problems);
    if (withDefaults)
    {
        applyDefaults(schemaDocument(), schemaDocument(), document, document.GetAllocator());
    }
    result.json = compactJson(document);
    return result;
}

// `body` wrapped in the root element.
inline std::string config(const std::string& body)
{
    return "<kelto_config>" + body + "</kelto_config>";
}

// The JSON text rewritten compactly, member order kept.
inline std::string compact(std::string_view json)
{
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    return document.HasParseError() ? std::string("<invalid JSON>") : compactJson(document);
}

inline std::string readData(const std::string& name)
{
    std::ifstream in(std::string(KELTO_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}
} // namespace manager_config::test

namespace manager_config
{
// Readable failure output for problem comparisons.
inline void PrintTo(const Error& error, std::ostream* out)
{
    *out << "{\"" << error.path << "\", \"" << error.message << "\"}";
}
} // namespace manager_config
