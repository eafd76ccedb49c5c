// Stores an indicator under its key, turning repeated keys into an array of their values.
#include <iocsync/putOrAppendIoc.hpp>

namespace ioc::sync
{
void putOrAppendIoc(const std::shared_ptr<kvdb::IKVDBManager>& manager,
                    std::string_view dbName,
                    std::string_view key,
                    const json::Json& value)
{
    auto stored = manager->get(dbName, key);
    if (!stored)
    {
        manager->put(dbName, key, value.str());
        return;
    }
    json::Json values;
    if (stored->isArray())
    {
        values = std::move(*stored);
    }
    else
    {
        values.setArray();
        values.appendJson(*stored);
    }
    values.appendJson(value);
    manager->put(dbName, key, values.str());
}
} // namespace ioc::sync
