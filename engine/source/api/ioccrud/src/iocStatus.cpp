// The process-wide import flag and the IOC status document's read and write.
#include "iocStatus.hpp"

#include <exception>

#include <base/json.hpp>
#include <base/logging.hpp>

namespace api::ioccrud
{
// Keeps what the handlers and the import task share: a flag held in memory and a stored document
// with the hash and the last error. The statics are built on first use, by one thread only.
std::atomic<bool>& iocSyncInProgress()
{
    static std::atomic<bool> inProgress {false};
    return inProgress;
}

const base::Name& iocStatusDocName()
{
    static const base::Name name {std::vector<std::string> {"ioc", "remote-status", "0"}};
    return name;
}

std::string storedHash(const store::IStore& store)
{
    const auto document = store.readDoc(iocStatusDocName());
    if (const auto* found = std::get_if<json::Json>(&document))
    {
        return found->getString("/hash").value_or("");
    }
    return "";
}

void updateStatus(store::IStore& store, const std::string& hash, const std::string& lastError)
{
    try
    {
        json::Json status("{}");
        // The document is rebuilt from {}, so an empty argument needs the old hash read back
        // first: with "h1" stored, "h1" is written again beside the new error.
        status.setString(hash.empty() ? storedHash(store) : hash, "/hash");
        status.setString(lastError, "/lastError");
        if (auto error = store.upsertDoc(iocStatusDocName(), status))
        {
            LOG_WARNING("[{}] Failed to update IOC status: {}", kTag, error->message);
        }
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[{}] Failed to update IOC status: {}", kTag, e.what());
    }
}
} // namespace api::ioccrud
