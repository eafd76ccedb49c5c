#pragma once
#include "builders/types.hpp"

namespace builder::builders
{
// Adds the map and transform helpers that need no service of their own under
// their asset names, kinds and result-type tokens.
void registerTransformationHelpers(RegistryType& registry);

// Adds the filter helpers of check stages under their asset names, with the
// tokens their targets are checked with.
void registerFilterHelpers(RegistryType& registry);
} // namespace builder::builders
