// The builder tests' common kit: the thrown-message matcher, schemas and build services.
#pragma once
#include <exception>
#include <string>

#include <gmock/gmock.h>

// Matches a callable that throws a std::exception with exactly this message.
inline auto throwsMessage(const std::string& message)
{
    return testing::ThrowsMessage<std::exception>(testing::StrEq(message));
}

#include <fstream>
#include <memory>
#include <sstream>

#include <builder/allowedFields.hpp>
#include <defs/definitions.hpp>
#include <schemf/schema.hpp>

#include "builders/buildCtx.hpp"

// The schema of a file of test/data.
inline std::shared_ptr<schemf::Schema> fixtureSchema(const std::string& name = "schema.json")
{
    std::ifstream file(std::string(KELTO_TEST_DATA_DIR "/") + name);
    std::stringstream text;
    text << file.rdbuf();
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(text.str()));
    return schema;
}

// The services of one build, with the context that carries them.
struct BuildFixture
{
    explicit BuildFixture(bool trace = false, const char* definitions = "{}")
        : ctx(std::make_shared<builder::builders::BuildCtx>(trace))
    {
        ctx->setRegistry(registry);
        ctx->setValidator(schema);
        ctx->setAllowedFields(allowedFields);
        ctx->setDefinitions(defs::DefinitionsBuilder().build(json::Json(definitions)));
        ctx->context().assetName = "decoder/test/0";
    }

    std::shared_ptr<builder::RegistryType> registry = std::make_shared<builder::RegistryType>();
    std::shared_ptr<schemf::Schema> schema = fixtureSchema();
    std::shared_ptr<builder::AllowedFields> allowedFields = std::make_shared<builder::AllowedFields>();
    std::shared_ptr<builder::builders::BuildCtx> ctx;
};
