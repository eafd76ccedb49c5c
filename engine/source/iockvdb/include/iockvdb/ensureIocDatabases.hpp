// Declares the start-up step that adds the IOC type databases that do not exist yet.
#pragma once
#include <memory>
#include <string_view>

#include <iockvdb/ikvdbManager.hpp>

namespace ioc::kvdb
{
// Adds, for each IOC type in table order, the database "<db name><suffix>"
// unless it exists; the first failing add ends the loop with its exception.
void ensureIocDatabases(const std::shared_ptr<IKVDBManager>& manager, std::string_view suffix);
} // namespace ioc::kvdb
