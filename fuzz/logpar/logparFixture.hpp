// fuzzLogpar, the pattern compiler fuzzers' compiler over a schema of every field type.
#pragma once
#include <memory>

#include <base/json.hpp>
#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>
#include <schemf/schema.hpp>

// A compiler with every parser type, over a small schema of each field type
// and one override.
inline hlp::logpar::Logpar& fuzzLogpar()
{
    static const auto schema = []
    {
        auto loaded = std::make_shared<schemf::Schema>();
        loaded->load(json::Json(R"({"name": "schema/engine-schema/0", "fields": {
            "source.ip": {"type": "ip"}, "source.port": {"type": "long"},
            "event.start": {"type": "date"}, "event.code": {"type": "keyword"},
            "message": {"type": "text"}, "tags": {"type": "keyword"},
            "num.double": {"type": "double"}, "num.scaled": {"type": "scaled_float"},
            "num.count": {"type": "unsigned_long"}, "location": {"type": "geo_point"},
            "labels": {"type": "object"}}})"));
        return loaded;
    }();
    static hlp::logpar::Logpar logpar = []
    {
        hlp::logpar::Logpar built(
            json::Json(R"({"name": "schema/kelto-logpar-overrides/0", "fields": {"labels": "kv"}})"), schema);
        hlp::logpar::registerParsers(built);
        return built;
    }();
    return logpar;
}
