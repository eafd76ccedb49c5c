// The array_append family of transform helpers, for the helper registry.
#pragma once
#include "builders/types.hpp"

// array_append, array_append_any, array_append_unique, array_append_unique_any:
// each argument's value becomes one new element of the target array.
namespace builder::builders::optransform
{
// unique: skip values already in the array; any: skip missing references.
TransformBuilder getArrayAppendBuilder(bool unique, bool any);
} // namespace builder::builders::optransform
