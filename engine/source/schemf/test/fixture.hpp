// Helpers of the schema tests: the test schema file and the text of a thrown error.
#pragma once
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <base/json.hpp>
#include <schemf/schema.hpp>

inline std::shared_ptr<schemf::Schema> loadSchemaFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
    {
        throw std::runtime_error("cannot read " + path);
    }
    std::stringstream text;
    text << file.rdbuf();
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(text.str()));
    return schema;
}

// The schema of test/data/schema.json.
inline std::shared_ptr<schemf::Schema> fixtureSchema()
{
    return loadSchemaFile(KELTO_TEST_DATA_DIR "/schema.json");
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
