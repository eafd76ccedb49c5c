// The stored document forms of integrations and KVDBs, for the content service.
#pragma once
#include <base/json.hpp>
#include <cmstore/dataType/integration.hpp>
#include <cmstore/dataType/kvdb.hpp>

namespace cm::crud
{
// "id" (when set), "metadata/title", "category", "default_parent" (when set),
// "enabled", "decoders", "kvdbs".
json::Json integrationDocument(const cm::store::dataType::Integration& integration);

// "id" (when set), "metadata/title", "enabled", "content".
json::Json kvdbDocument(const cm::store::dataType::KVDB& kvdb);
} // namespace cm::crud
