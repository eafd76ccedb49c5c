// Declares how the IOC sync stores an indicator, gathering values of one key in an array.
#pragma once
#include <memory>
#include <string_view>

#include <base/json.hpp>
#include <iockvdb/ikvdbManager.hpp>

namespace ioc::sync
{
// Stores the value under the key; values of a key that is already there
// accumulate in a JSON array in arrival order. Errors of the manager propagate.
void putOrAppendIoc(const std::shared_ptr<kvdb::IKVDBManager>& manager,
                    std::string_view dbName,
                    std::string_view key,
                    const json::Json& value);
} // namespace ioc::sync
