// Helpers of the pattern compiler tests: the test schema, compiler overrides
// and the text of a thrown error.
#pragma once
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <base/json.hpp>
#include <logpar/logpar.hpp>
#include <schemf/schema.hpp>

inline json::Json readJsonFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return json::Json(text.str());
}

inline std::shared_ptr<schemf::Schema> loadSchema(const std::string& path)
{
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(readJsonFile(path));
    return schema;
}

// The schema of test/data/schema.json.
inline std::shared_ptr<schemf::Schema> fixtureSchema()
{
    return loadSchema(KELTO_TEST_DATA_DIR "/schema.json");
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
