// The member-name rules of agents' documents: no dotted names reaching kelto.* fields.
#pragma once

#include <nlohmann/json.hpp>

namespace invsync::common
{

/// Any member name with a dot at any depth; walks a work list, not the call stack.
bool hasDottedMemberName(const nlohmann::json& value);

/// A top-level name that a dotted expansion would turn into kelto.* fields.
bool dottedNameReachesKelto(const nlohmann::json& document);

} // namespace invsync::common
