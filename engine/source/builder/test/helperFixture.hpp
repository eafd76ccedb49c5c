// The helper tests' kit: argument makers, a schema, build and run of an operation.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <base/json.hpp>
#include <builder/allowedFields.hpp>
#include <defs/definitions.hpp>
#include <schemf/schema.hpp>

#include "builders/buildCtx.hpp"
#include "builders/types.hpp"
#include "fixture.hpp"

namespace helpertest
{
using namespace builder::builders;

inline std::shared_ptr<Argument> ref(const std::string& dotPath)
{
    return std::make_shared<Reference>(dotPath);
}

// A JSON literal.
inline std::shared_ptr<Argument> val(const char* json)
{
    return std::make_shared<Value>(std::make_shared<const json::Json>(json::Json(json)));
}

// An unquoted argument text.
inline std::shared_ptr<Argument> text(const std::string& plain)
{
    return std::make_shared<Value>(plain);
}

// Fields the helpers' schema checks look at.
inline std::shared_ptr<schemf::Schema> helperSchema()
{
    auto schema = std::make_shared<schemf::Schema>();
    schema->load(json::Json(R"({"name": "schema/engine-schema/0", "fields": {
        "str": {"type": "keyword"},
        "num": {"type": "long"},
        "byte": {"type": "byte"},
        "allowed": {"type": "object"},
        "allowed.x": {"type": "keyword"},
        "flag": {"type": "boolean"},
        "obj": {"type": "object"},
        "obj.k": {"type": "keyword"},
        "ip": {"type": "ip"},
        "kelto.integration.category": {"type": "keyword"},
        "kelto.integration.name": {"type": "keyword"},
        "kelto.space.event_discarded": {"type": "boolean"}
    }})"));
    return schema;
}

// What an operation gave: the success flag, the trace and the compact JSON of
// the payload (map) or of the event (transform).
struct Outcome
{
    bool success {false};
    std::string json;
    std::optional<std::string> trace;
};

// Build context of a decoder whose helper call is named "op"; output assets
// may only modify "allowed" and "allowed.x".
struct HelperFixture
{
    explicit HelperFixture(bool trace = true)
        : ctx(std::make_shared<BuildCtx>(trace))
    {
        ctx->setRegistry(std::make_shared<builder::RegistryType>());
        ctx->setValidator(helperSchema());
        ctx->setAllowedFields(std::make_shared<builder::AllowedFields>(json::Json(
            R"({"name": "schema/allowed-fields/0", "allowed_fields": {"output": ["allowed", "allowed.x"]}})")));
        ctx->setDefinitions(defs::DefinitionsBuilder().build(json::Json("{}")));
        ctx->context().assetName = "decoder/test/0";
        ctx->context().opName = "op";
    }

    std::shared_ptr<BuildCtx> ctx;
};

inline Outcome runMap(const MapBuilder& builder, const OpArgs& args, const char* event, bool trace)
{
    HelperFixture fixture(trace);
    auto result = builder(args, fixture.ctx)(std::make_shared<const json::Json>(event));
    return {result.success(), result.payload().str(), result.trace()};
}

inline Outcome runTransform(
    const TransformBuilder& builder, const std::string& target, const OpArgs& args, const char* event, bool trace)
{
    HelperFixture fixture(trace);
    auto result = builder(Reference(target), args, fixture.ctx)(std::make_shared<json::Json>(event));
    return {result.success(), result.payload()->str(), result.trace()};
}

// The traced outcome; built without tracing it must be the same but untraced.
template <typename Run>
Outcome traced(Run run)
{
    const auto quiet = run(false);
    auto loud = run(true);
    EXPECT_FALSE(quiet.trace.has_value()) << *quiet.trace;
    EXPECT_TRUE(loud.trace.has_value());
    EXPECT_EQ(quiet.success, loud.success);
    EXPECT_EQ(quiet.json, loud.json);
    return loud;
}

inline Outcome map(const MapBuilder& builder, const OpArgs& args, const char* event = "{}")
{
    return traced([&](bool trace) { return runMap(builder, args, event, trace); });
}

inline Outcome transform(const TransformBuilder& builder,
                         const std::string& target,
                         const OpArgs& args,
                         const char* event)
{
    return traced([&](bool trace) { return runTransform(builder, target, args, event, trace); });
}

// Compact JSON of a JSON text.
inline std::string compact(const char* text)
{
    return json::Json(text).str();
}

inline void expectOutcome(const Outcome& got, bool success, const char* json, const std::string& trace)
{
    EXPECT_EQ(got.success, success);
    EXPECT_EQ(got.json, compact(json));
    EXPECT_EQ(got.trace.value_or("<none>"), trace);
}
} // namespace helpertest

namespace helpertest
{
// Building the call refuses with exactly this message; assetName picks the
// asset whose permissions apply.
inline void expectRefusal(const TransformBuilder& builder,
                          const std::string& target,
                          const OpArgs& args,
                          const std::string& message,
                          const char* assetName = "decoder/test/0")
{
    HelperFixture fixture;
    fixture.ctx->context().assetName = assetName;
    EXPECT_THAT([&] { builder(Reference(target), args, fixture.ctx); }, throwsMessage(message)) << message;
}

inline void expectRefusal(const MapBuilder& builder, const OpArgs& args, const std::string& message)
{
    HelperFixture fixture;
    EXPECT_THAT([&] { builder(args, fixture.ctx); }, throwsMessage(message)) << message;
}
} // namespace helpertest

namespace helpertest
{
// A map call on one event: arguments, event, outcome with the payload's JSON.
struct MapCase
{
    OpArgs args;
    const char* event;
    bool success;
    const char* payload;
    const char* trace;
};

inline void runCases(const MapBuilder& builder, const std::vector<MapCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.event);
        expectOutcome(map(builder, c.args, c.event), c.success, c.payload, c.trace);
    }
}

// A transform call on one event: outcome with the event as it is afterwards.
struct TransformCase
{
    std::string target;
    OpArgs args;
    const char* event;
    bool success;
    const char* after;
    const char* trace;
};

inline void runCases(const TransformBuilder& builder, const std::vector<TransformCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.event);
        expectOutcome(transform(builder, c.target, c.args, c.event), c.success, c.after, c.trace);
    }
}
} // namespace helpertest
