// Finds the database name of an IOC type in the type table.
#include <iocsync/iocDbName.hpp>

#include <stdexcept>
#include <string>

#include <iockvdb/iocTypes.hpp>

namespace ioc::sync
{
std::string_view dbNameForIocType(std::string_view iocType)
{
    for (const auto& row : IOC_TYPES)
    {
        if (row.name == iocType)
        {
            return row.dbName;
        }
    }
    throw std::runtime_error("Unknown IOC type: " + std::string(iocType));
}
} // namespace ioc::sync
