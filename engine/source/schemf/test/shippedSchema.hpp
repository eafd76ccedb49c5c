// Loads the schema the engine ships, for the tests of other engine modules.
#pragma once
#include <fstream>
#include <memory>
#include <sstream>

#include <schemf/schema.hpp>

// Users define KELTO_SCHEMA_FILE as the path of data/engine-schema.json.
namespace schemftest
{
// The schema the engine ships.
inline std::shared_ptr<schemf::Schema> shippedSchema()
{
    std::ifstream file(KELTO_SCHEMA_FILE);
    std::stringstream text;
    text << file.rdbuf();
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(std::string_view(text.str())));
    return schema;
}
} // namespace schemftest
