// Writes "engine/status/0" at each start, recreating an invalid one, and tells
// whether this is the installation's first start.
#include <store/startStatus.hpp>

#include <base/logging.hpp>

namespace store::utils
{
namespace
{
// One pass per start: probe the store, read and check what is there, amend the JSON in memory,
// then write it back whole with one upsert. An error the store returns ends as a logged warning,
// so the caller sees just a bool. A failed read still leads to a write; a failed write ends the
// call.
const base::Name STATUS_NAME {"engine/status/0"};

bool isValidStatus(const json::Json& doc)
{
    const auto firstStart = doc.isObject() ? doc.getString("/first_start") : std::nullopt;
    return firstStart && !firstStart->empty();
}
} // namespace

bool updateStartStatus(std::shared_ptr<IStore> store, std::string_view now)
{
    if (!store)
    {
        LOG_WARNING("[Store] Cannot update start status document '{}': Store is unavailable", STATUS_NAME);
        return false;
    }

    // Taken before the write, since afterwards the document exists either way; a recreated
    // document therefore still gives false.
    const bool existed = store->exists(STATUS_NAME);
    json::Json doc;
    bool recreate = true;
    if (existed)
    {
        auto read = store->readDoc(STATUS_NAME);
        if (const auto* error = std::get_if<base::Error>(&read))
        {
            LOG_WARNING(
                "[Store] Failed to read start status document '{}': {}. Recreating it", STATUS_NAME, error->message);
        }
        else
        {
            doc = std::move(std::get<json::Json>(read));
            recreate = !isValidStatus(doc);
            if (recreate)
            {
                LOG_WARNING("[Store] Invalid start status document '{}'. Recreating it", STATUS_NAME);
            }
        }
    }

    if (recreate)
    {
        // Drops whatever was read: {"last_start":"T0","extra":1} at T9 keeps neither T0 nor extra.
        doc.setObject();
        doc.setString(now, "/first_start");
    }
    doc.setString(now, "/last_start");

    if (const auto error = store->upsertDoc(STATUS_NAME, doc))
    {
        LOG_WARNING("[Store] Failed to persist start status document '{}': {}", STATUS_NAME, error->message);
        return false;
    }
    return !existed;
}
} // namespace store::utils
