// Declares the key-value database helpers and what their sources share, for the registry.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <base/json.hpp>
#include <kvdbstore/ikvdbManager.hpp>

#include "builders/ibuildCtx.hpp"
#include "builders/types.hpp"

// Helpers over the content store's key-value databases. Each resolves its
// database once, at build time, and keeps the handle; under
// allowMissingDependencies it builds a no-op that never touches a database.
namespace builder::builders
{
using KVDBManagerPtr = std::shared_ptr<kvdbstore::IKVDBManager>;

// kvdb_lookup / kvdb_lookup_merge(db, key | $key[, deep]).
TransformBuilder getOpBuilderKVDBGet(KVDBManagerPtr kvdbManager);
TransformBuilder getOpBuilderKVDBGetMerge(KVDBManagerPtr kvdbManager);
// in_kvdb / not_in_kvdb(db): whether the target's string is a key.
FilterBuilder getOpBuilderKVDBMatch(KVDBManagerPtr kvdbManager);
FilterBuilder getOpBuilderKVDBNotMatch(KVDBManagerPtr kvdbManager);
// kvdb_lookup_append(db, [keys] | $keys): the keys' values appended to the target array.
TransformBuilder getOpBuilderKVDBGetArray(KVDBManagerPtr kvdbManager);
// kvdb_decode_bitmask(db, key map, $mask): the names of the mask's set bits.
TransformBuilder getOpBuilderHelperKVDBDecodeBitmask(KVDBManagerPtr kvdbManager);

TransformOp KVDBGet(const KVDBManagerPtr& kvdbManager,
                    const Reference& targetField,
                    const OpArgs& args,
                    const BuildCtxPtr& buildCtx,
                    bool merge);
FilterOp existanceCheck(const KVDBManagerPtr& kvdbManager,
                        const Reference& targetField,
                        const OpArgs& args,
                        const BuildCtxPtr& buildCtx,
                        bool match);
TransformOp KVDBGetArray(const KVDBManagerPtr& kvdbManager,
                         const Reference& targetField,
                         const OpArgs& args,
                         const BuildCtxPtr& buildCtx);
TransformOp OpBuilderHelperKVDBDecodeBitmask(const Reference& targetField,
                                             const OpArgs& args,
                                             const BuildCtxPtr& buildCtx,
                                             const KVDBManagerPtr& kvdbManager);

// Refuses a database the integration being built does not declare or has
// disabled; outside an integration every database passes.
void assertKVDBAvailable(const IBuildCtx& buildCtx, const std::string& name);

// Succeed with the event unchanged / with the value, tracing the text.
TransformOp makeTransformNoOp(const IBuildCtx& buildCtx, std::string text);
FilterOp makeFilterNoOp(const IBuildCtx& buildCtx, bool value, std::string text);

// The value of a bit position 0-63 in a key map ({"0": v, "1": w ...}),
// null for a position without one. Throws std::runtime_error for a bad map.
using BitLookup = std::function<const json::Json*(std::size_t)>;
BitLookup getFnSearchMap(const json::Json& keyMap);
} // namespace builder::builders

namespace builder::builders::detail
{
// The database name, the first argument of every KVDB helper.
std::string kvdbName(const OpArgs& args);

// The handle of the database in the build's namespace; a load failure is
// "Engine KVDB builder: failed to load KVDB '{}': {}".
std::shared_ptr<kvdbstore::IKVDBHandler> kvdbHandler(const KVDBManagerPtr& kvdbManager,
                                                     const IBuildCtx& buildCtx,
                                                     const std::string& name);
} // namespace builder::builders::detail
