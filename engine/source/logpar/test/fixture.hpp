#pragma once
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <base/json.hpp>
#include <logpar/logpar.hpp>
#include <schemf/schema.hpp>

// The schema of test/data/schema.json.
inline std::shared_ptr<schemf::Schema> fixtureSchema()
{
    std::ifstream file(KELTO_TEST_DATA_DIR "/schema.json");
    std::stringstream text;
    text << file.rdbuf();
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(text.str()));
    return schema;
}

inline json::Json overrides(const std::string& fields = "{}")
{
    return json::Json(R"({"name": "schema/kelto-logpar-overrides/0", "fields": )" + fields + "}");
}

// The message of a thrown error; empty when nothing was thrown.
template<typename F>
std::string thrownMessage(F&& function)
{
    try
    {
        function();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}
