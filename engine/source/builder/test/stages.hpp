// The logpar compiler and the stages built so far, registered for the builder tests.
#pragma once
#include <memory>

#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>
#include <schemf/schema.hpp>

#include "builders/stage/check.hpp"
#include "builders/stage/map.hpp"
#include "builders/stage/normalize.hpp"
#include "builders/stage/parse.hpp"

// The logpar compiler over the schema, with every field parser.
inline std::shared_ptr<hlp::logpar::Logpar> fixtureLogpar(const std::shared_ptr<schemf::Schema>& schema)
{
    auto logpar = std::make_shared<hlp::logpar::Logpar>(
        json::Json(R"({"name": "schema/kelto-logpar-overrides/0", "fields": {}})"), schema);
    hlp::logpar::registerParsers(*logpar);
    return logpar;
}

// The stages built so far, under their names.
inline void registerStages(builder::RegistryType& registry, const std::shared_ptr<schemf::Schema>& schema)
{
    using builder::builders::StageBuilder;
    registry.add<StageBuilder>("check", builder::builders::checkStageBuilder);
    registry.add<StageBuilder>("parse", builder::builders::getParseBuilder(fixtureLogpar(schema), 0));
    registry.add<StageBuilder>("map", builder::builders::mapStageBuilder);
    registry.add<StageBuilder>("normalize", builder::builders::normalizeStageBuilder);
}
