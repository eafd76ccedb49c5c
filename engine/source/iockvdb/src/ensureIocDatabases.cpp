// Adds each IOC type's database, with the given suffix, when it does not exist.
#include <iockvdb/ensureIocDatabases.hpp>

#include <string>

#include <iockvdb/iocTypes.hpp>

namespace ioc::kvdb
{
void ensureIocDatabases(const std::shared_ptr<IKVDBManager>& manager, std::string_view suffix)
{
    for (const auto& row : IOC_TYPES)
    {
        std::string name(row.dbName);
        name.append(suffix);
        if (!manager->exists(name))
        {
            manager->add(name);
        }
    }
}
} // namespace ioc::kvdb
