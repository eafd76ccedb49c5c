// Loads, saves and clears a channel's current file and counter in the store.
#include "rotationState.hpp"

#include <variant>

#include <base/logging.hpp>
#include <base/name.hpp>
#include <store/istore.hpp>

namespace streamlog
{
namespace
{
// Paths of the two fields inside the document. load(), save() and clear() share them; with a
// changed value, state stored earlier would no longer be found.
constexpr auto LAST_CURRENT = "/last_current";
constexpr auto LAST_COUNTER = "/last_counter";

// Each channel has a document of its own, with the channel's name as the middle part: "alerts"
// gives the parts "streamlog", "alerts" and "0". It is called inside the try blocks, so a name
// that cannot be built ends in a log line like other failures.
base::Name stateDocName(const std::string& channelName)
{
    return base::Name(std::vector<std::string> {"streamlog", channelName, "0"});
}
} // namespace

RotationStateStore::RotationStateStore(std::shared_ptr<store::IStore> store, std::string channelName)
    : m_store(std::move(store))
    , m_channelName(std::move(channelName))
{
}

// A missing store, a failed read, a document without the path and an exception all come back as
// nullopt; the log alone tells them apart.
std::optional<StoredRotation> RotationStateStore::load() const
{
    if (!m_store)
    {
        LOG_ERROR("[Stream logger] Store is not available for channel '{}'", m_channelName);
        return std::nullopt;
    }
    try
    {
        const auto doc = m_store->readDoc(stateDocName(m_channelName));
        if (const auto* error = std::get_if<base::Error>(&doc))
        {
            LOG_DEBUG("[Stream logger] Failed to read rotation state for channel '{}' from store: {}",
                      m_channelName,
                      error->message);
            return std::nullopt;
        }
        const auto& json = std::get<json::Json>(doc);
        const auto path = json.getString(LAST_CURRENT);
        if (!path)
        {
            LOG_DEBUG("[Stream logger] No rotation state found in store for channel '{}'", m_channelName);
            return std::nullopt;
        }
        // The path decides whether there is state at all; a missing counter is taken as 0.
        return StoredRotation {*path, json.get<uint64_t>(LAST_COUNTER).value_or(0)};
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[Stream logger] Failed to load rotation state for channel '{}': {}", m_channelName, e.what());
        return std::nullopt;
    }
}

// Reads the document, sets both fields and writes it back whole, so other fields in it survive and
// path and counter are stored by one write. Failures are logged and not returned: the caller goes
// on without knowing that the store still holds the older state.
void RotationStateStore::save(const std::filesystem::path& currentFile, uint64_t counter) const
{
    if (!m_store)
    {
        LOG_ERROR("[Stream logger] Store is not available for channel '{}'", m_channelName);
        return;
    }
    try
    {
        const auto name = stateDocName(m_channelName);
        auto read = m_store->readDoc(name);
        json::Json doc;
        // A failed read is not the end here: `doc` stays as constructed and is written with just
        // the two fields, which is how a channel's first save creates its document.
        if (auto* error = std::get_if<base::Error>(&read))
        {
            LOG_DEBUG("[Stream logger] Failed to read rotation state for channel '{}' from store: {}. Creating new.",
                      m_channelName,
                      error->message);
        }
        else
        {
            doc = std::move(std::get<json::Json>(read));
        }
        doc.setString(currentFile.string(), LAST_CURRENT);
        doc.setUint64(counter, LAST_COUNTER);
        if (const auto error = m_store->upsertDoc(name, doc))
        {
            LOG_WARNING("[Stream logger] Failed to save rotation state for channel '{}' to store: {}",
                        m_channelName,
                        error->message);
        }
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[Stream logger] Failed to save rotation state for channel '{}': {}", m_channelName, e.what());
    }
}

// Takes the two fields out and keeps the document with whatever else it holds. A later load()
// finds no path and answers nullopt, as for a channel that never saved.
void RotationStateStore::clear() const
{
    if (!m_store)
    {
        LOG_ERROR("[Stream logger] Store is not available for channel '{}'", m_channelName);
        return;
    }
    try
    {
        const auto name = stateDocName(m_channelName);
        auto read = m_store->readDoc(name);
        if (auto* error = std::get_if<base::Error>(&read))
        {
            LOG_DEBUG("[Stream logger] Failed to read rotation state for channel '{}' from store: {}. Nothing to clear",
                      m_channelName,
                      error->message);
            // Unlike save(), a failed read stops here, so clearing never creates a document.
            return;
        }
        auto doc = std::move(std::get<json::Json>(read));
        doc.erase(LAST_CURRENT);
        doc.erase(LAST_COUNTER);
        if (const auto error = m_store->upsertDoc(name, doc))
        {
            LOG_WARNING("[Stream logger] Failed to clear rotation state for channel '{}' in store: {}",
                        m_channelName,
                        error->message);
        }
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[Stream logger] Failed to clear rotation state for channel '{}': {}", m_channelName, e.what());
    }
}
} // namespace streamlog
