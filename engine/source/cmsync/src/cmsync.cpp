// The synchroniser's set-up, its stored state of spaces, and the status it publishes.
#include <cmsync/cmsync.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <base/name.hpp>
#include <base/utils/lockWeakPtr.hpp>
#include <router/iRouterAPI.hpp>
#include <store/istore.hpp>

#include "nsSyncState.hpp"
#include "syncConstants.hpp"

namespace cm::sync
{
using base::utils::lockWeakPtr;

namespace
{
// Built on the first call, so it does not depend on the initialisation order of other source
// files' globals.
const base::Name& stateName()
{
    static const base::Name name("cmsync/status/0");
    return name;
}
} // namespace

CMSync::CMSync(const std::shared_ptr<kiconnector::IKIndexerConnector>& connector,
               const std::shared_ptr<cm::crud::ICrudService>& crud,
               const std::shared_ptr<::store::IStore>& store,
               const std::shared_ptr<router::IRouterAPI>& router,
               std::size_t maxAttempts,
               std::size_t retryWaitSeconds,
               SyncClock clock)
    : m_connector(connector)
    , m_crud(crud)
    , m_store(store)
    , m_router(router)
    , m_maxAttempts(maxAttempts)
    , m_retryWait(retryWaitSeconds)
    , m_clock(std::move(clock))
    , m_status(std::make_shared<const std::vector<SpaceStatus>>())
{
    if (!m_clock.now)
    {
        m_clock.now = portald::common::systemNow;
    }
    if (lockWeakPtr(m_store, "Store")->exists(stateName()))
    {
        loadStateFromStore();
        const auto routes = lockWeakPtr(m_router, "RouterAPI");
        for (auto& entry : m_spaces)
        {
            // Cleared before the route table is asked, so a missing or unreadable route leaves the
            // space unavailable with an empty hash, whatever was loaded.
            entry.available = false;
            entry.hash.clear();
            if (!routes->existsEntry(entry.routeName))
            {
                continue;
            }
            const auto route = routes->getEntry(entry.routeName);
            if (const auto* error = std::get_if<base::Error>(&route))
            {
                LOG_WARNING("[CMSync] Failed to read route '{}' while reconciling status on startup: {}",
                            entry.routeName, error->message);
                continue;
            }
            const auto& found = std::get<router::prod::Entry>(route);
            // The hash is taken even from a route that is not enabled; only available depends on
            // the state.
            entry.hash = found.hash;
            entry.available = found.state == router::State::ENABLED;
        }
    }
    else
    {
        LOG_DEBUG("[{}] First setup detected, initializing default sync spaces", kTag);
        m_spaces.emplace_back("standard", "cti:catalog:consumer:ruleset");
        m_spaces.emplace_back("custom", std::nullopt);
        // A failed save throws out of the constructor. Once the document is stored, the next start
        // takes the branch above.
        dumpStateToStore();
    }
    // Comes last so that the rows show the reconciled state. Until then m_status points to an
    // empty list and is not null, which getSpacesStatus relies on.
    publishStatus();
}

// Defined here because the header only declares NsSyncState, and destroying the vector of entries
// needs the complete type.
CMSync::~CMSync() = default;

// A store error or a document that is not an array throws before m_spaces is cleared, so the list
// in memory is replaced only after a good read.
void CMSync::loadStateFromStore()
{
    const auto read = lockWeakPtr(m_store, "Store")->readDoc(stateName());
    if (const auto* error = std::get_if<base::Error>(&read))
    {
        throw std::runtime_error(fmt::format("Failed to load cmsync state from store: {}", error->message));
    }
    const auto elements = std::get<json::Json>(read).getArray();
    if (!elements)
    {
        throw std::runtime_error("CMSync::loadStateFromStore: Invalid cmsync state document: missing array config");
    }
    m_spaces.clear();
    for (const auto& element : *elements)
    {
        m_spaces.push_back(NsSyncState::fromJson(element));
    }
}

void CMSync::dumpStateToStore() const
{
    json::Json document;
    // Makes even an empty list an array, the form loadStateFromStore asks for.
    document.setArray();
    for (const auto& entry : m_spaces)
    {
        document.appendJson(entry.toJson());
    }
    if (const auto error = lockWeakPtr(m_store, "StoreInternal")->upsertDoc(stateName(), document))
    {
        throw std::runtime_error(fmt::format("Failed to dump cmsync state to store: {}", error->message));
    }
}

// For callers that must carry on when the save fails: the error becomes a warning and the state in
// memory stays.
void CMSync::trySaveState() const
{
    try
    {
        dumpStateToStore();
    }
    catch (const std::exception& e)
    {
        LOG_WARNING("[{}] Failed to dump sync state to store: {}", kTag, e.what());
    }
}

// Builds a new list and swaps the pointer in one atomic step. A reader still copying the old list
// keeps it alive through its own shared_ptr, so readers need no lock.
void CMSync::publishStatus()
{
    auto rows = std::make_shared<std::vector<SpaceStatus>>();
    rows->reserve(m_spaces.size());
    for (const auto& entry : m_spaces)
    {
        rows->push_back({entry.originSpace, entry.available, entry.enabled, entry.status, entry.hash,
                         entry.lastSuccessfulUpdate});
    }
    m_status.store(std::move(rows));
}

std::vector<SpaceStatus> CMSync::getSpacesStatus() const
{
    // The loaded pointer lives until the end of the full expression, so the copy is complete
    // before the list can be freed.
    return *m_status.load();
}

void CMSync::requestShutdown()
{
    m_shutdown.store(true);
    LOG_INFO("[{}] Shutdown requested", kTag);
}

void CMSync::addSpaceToSync(std::string_view space)
{
    // Held until the save is done, so the check for a duplicate, the insertion and the stored list
    // cannot be interleaved with another change.
    std::unique_lock lock(m_mutex);
    const auto found =
        std::find_if(m_spaces.begin(), m_spaces.end(), [&](const auto& entry) { return entry.originSpace == space; });
    if (found != m_spaces.end())
    {
        throw std::runtime_error(fmt::format("Space '{}' is already in the sync list", space));
    }
    // The published rows are not touched here; getSpacesStatus shows the space after the next
    // publishStatus.
    m_spaces.emplace_back(std::string(space), std::nullopt);
    LOG_DEBUG("[{}] Added space '{}' to the sync list", kTag, space);
    dumpStateToStore();
}

void CMSync::removeSpaceFromSync(std::string_view space)
{
    std::unique_lock lock(m_mutex);
    const auto found =
        std::find_if(m_spaces.begin(), m_spaces.end(), [&](const auto& entry) { return entry.originSpace == space; });
    if (found == m_spaces.end())
    {
        throw std::runtime_error(fmt::format("Space '{}' is not in the sync list", space));
    }
    // Moves the last entry into the gap instead of shifting the rest, so order is not kept:
    // removing a from a, b, c leaves c, b. The test avoids swapping the last entry with itself.
    if (found != m_spaces.end() - 1)
    {
        std::swap(*found, m_spaces.back());
    }
    m_spaces.pop_back();
    LOG_INFO("[{}] Removed space '{}' from the sync list", kTag, space);
    dumpStateToStore();
}
} // namespace cm::sync
