// Declares array_to_object and array_to_object_changes for the helper registration.
#pragma once
#include "builders/types.hpp"

// Helpers that turn an array of objects into one object keyed by a member of
// each element (snake-case keys unless the call ends with raw_keys).
namespace builder::builders
{
// array_to_object($array, key path, value path[, raw_keys]): {key: value}.
MapOp opBuilderHelperArrayObjToMapkv(const OpArgs& args, const BuildCtxPtr& buildCtx);
// array_to_object_changes($array, key path, new path, old path[, raw_keys]):
// {key: {new path: new value, old path: old value}}.
MapOp opBuilderHelperArrayExtractKeyObj(const OpArgs& args, const BuildCtxPtr& buildCtx);
} // namespace builder::builders
