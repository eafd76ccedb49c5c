// One synchronisation run: indexer queries with retries, downloads into new namespaces,
// route hot swaps and the retirement of old namespaces.
#include <cmsync/cmsync.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <base/utils/lockWeakPtr.hpp>
#include <base/utils/random.hpp>
#include <cmcrud/icrudService.hpp>
#include <kiconnector/ikindexerConnector.hpp>
#include <router/iRouterAPI.hpp>

#include "nsSyncState.hpp"
#include "syncConstants.hpp"

namespace cm::sync
{
using base::utils::lockWeakPtr;

namespace
{
// A space has 65,536 ids; a nearly full set must not keep the run drawing forever.
constexpr int kMaxIdDraws = 64;
constexpr std::size_t kMaxPriority = 1000;
} // namespace

// Runs one indexer query under the shared retry settings and returns what the operation returns.
// The return type is deduced, so this definition has to stay above the methods that call it.
template<typename Operation>
auto CMSync::retried(const std::string& description, Operation&& operation)
{
    return base::utils::executeWithRetry(kRetryComponent, description, m_maxAttempts, m_retryWait, m_shutdown,
                                         std::forward<Operation>(operation), m_clock.sleep);
}

bool CMSync::existsSpaceInIndexer(const std::string& space)
{
    const auto connector = lockWeakPtr(m_connector, "IndexerConnector");
    return retried(fmt::format("Check '{}' space in kelto-indexer", space),
                   [&] { return connector->spaceExists(space); });
}

bool CMSync::isConsumerReady(const std::string& space, const std::string& consumer)
{
    const auto connector = lockWeakPtr(m_connector, "IndexerConnector");
    return retried(fmt::format("Check consumer readiness for space '{}'", space),
                   [&] { return connector->isConsumerReadyForSync(consumer); });
}

std::optional<kiconnector::PolicyHashStatus>
CMSync::getPolicyHashAndEnabled(const std::string& space, const std::optional<std::string>& consumer)
{
    const auto connector = lockWeakPtr(m_connector, "Indexer Connector");
    return retried(fmt::format("Get policy hash and enabled status for '{}' space from kelto-indexer", space),
                   [&]
                   {
                       return connector->getPolicyHashAndEnabled(
                           space, consumer ? std::optional<std::string_view>(*consumer) : std::nullopt);
                   });
}

// For a space named custom this gives an id such as cmsync_custom_3fa9, next to the fixed route
// name cmsync_custom. The random end lets the old and the new namespace of a space exist side by
// side during a swap.
cm::store::NamespaceId CMSync::generateNamespaceId(const std::string& space)
{
    return cm::store::NamespaceId("cmsync_" + space + "_" + base::utils::randomHexDigits(4));
}

// Draws ids until one is free, then downloads into it once. An empty result means the indexer had
// no policy to give and no namespace was made; a failed import comes out as an exception from
// downloadNamespace.
std::optional<cm::store::NamespaceId> CMSync::downloadToNewNamespace(const std::string& space,
                                                                     const std::optional<std::string>& consumer)
{
    const auto crud = lockWeakPtr(m_crud, "CMCrud Service");
    for (int draw = 0; draw < kMaxIdDraws; ++draw)
    {
        auto id = generateNamespaceId(space);
        if (crud->existsNamespace(id))
        {
            continue;
        }
        if (downloadNamespace(space, id, consumer))
        {
            return id;
        }
        return std::nullopt;
    }
    throw std::runtime_error(fmt::format("No free namespace id for space '{}'", space));
}

// Fetches the whole space before it touches the content service, so a false return leaves nothing
// to roll back. After a failed import it tries to delete the namespace, which may be half written,
// and throws in either case.
bool CMSync::downloadNamespace(const std::string& space, const cm::store::NamespaceId& id,
                               const std::optional<std::string>& consumer)
{
    const auto connector = lockWeakPtr(m_connector, "IndexerConnector");
    const auto crud = lockWeakPtr(m_crud, "CMCrudService");
    const auto resources = retried(fmt::format("Download '{}' space from kelto-indexer", space),
                                   [&]
                                   {
                                       return connector->getPolicy(
                                           space, consumer ? std::optional<std::string_view>(*consumer) : std::nullopt);
                                   });
    if (!resources)
    {
        return false;
    }
    try
    {
        crud->importNamespace(id, resources->kvdbs, resources->decoders, resources->filters, resources->integrations,
                              resources->policy, true);
    }
    catch (const std::exception& e)
    {
        try
        {
            crud->deleteNamespace(id);
        }
        catch (const std::exception& rollback)
        {
            LOG_WARNING("[{}] Failed to rollback namespace '{}' after import failure: {}", kTag, id.toStr(),
                        rollback.what());
            if (crud->existsNamespace(id))
            {
                m_pendingDeletions.push_back(id);
            }
        }
        throw std::runtime_error(fmt::format("Failed to store resources in namespace '{}': {}", id.toStr(), e.what()));
    }
    return true;
}

// An existing route is hot swapped; otherwise a new one is posted with the lowest free priority.
// Router errors come back as values and are turned into exceptions here, so deployChanges has one
// failure path to handle.
void CMSync::syncNamespaceInRoute(const NsSyncState& entry, const cm::store::NamespaceId& id)
{
    const auto router = lockWeakPtr(m_router, "RouterAPI");
    if (router->existsEntry(entry.routeName))
    {
        if (const auto error = router->hotSwapNamespace(entry.routeName, id))
        {
            throw std::runtime_error(
                fmt::format("Failed to hot-swap namespace in route '{}': {}", entry.routeName, error->message));
        }
        return;
    }
    // The priorities of all routes count, including those that are not the synchroniser's. With 1,
    // 2 and 4 in use the loop stops at 3; with 1 to 1000 in use it ends at 1001 and the check
    // below throws.
    std::set<std::size_t> used;
    for (const auto& route : router->getEntries())
    {
        used.insert(route.priority);
    }
    std::size_t priority = 1;
    while (priority <= kMaxPriority && used.contains(priority))
    {
        ++priority;
    }
    if (priority > kMaxPriority)
    {
        throw std::runtime_error("No available priority for new route");
    }
    if (const auto error = router->postEntry({entry.routeName, id, priority, std::nullopt}))
    {
        throw std::runtime_error(fmt::format("Failed to create new route '{}': {}", entry.routeName, error->message));
    }
}

// Reports the outcome as a bool instead of throwing, because a leftover copy must not fail the
// run. The format needs four placeholders, filled in the order tag, namespace id, space, error
// text.
bool CMSync::retireNamespace(cm::crud::ICrudService& crud, const cm::store::NamespaceId& id,
                             std::string_view failureFormat, std::string_view space)
{
    try
    {
        crud.deleteNamespace(id);
        return true;
    }
    catch (const std::exception& e)
    {
        LOG_WARNING(failureFormat, kTag, id.toStr(), space, e.what());
        // A copy of the space must not stay on disk for good.
        if (crud.existsNamespace(id)
            && std::find(m_pendingDeletions.begin(), m_pendingDeletions.end(), id) == m_pendingDeletions.end())
        {
            m_pendingDeletions.push_back(id);
        }
        return false;
    }
}

// Runs under the lock taken by synchronize, before any space is handled. An id that has vanished
// meanwhile counts as done. With a and b queued and only b failing, b alone stays for the next
// run.
void CMSync::retryPendingDeletions(cm::crud::ICrudService& crud)
{
    std::vector<cm::store::NamespaceId> left;
    for (const auto& id : m_pendingDeletions)
    {
        try
        {
            if (crud.existsNamespace(id))
            {
                crud.deleteNamespace(id);
            }
            LOG_INFO("[{}] Deleted namespace '{}' left from an earlier run", kTag, id.toStr());
        }
        catch (const std::exception& e)
        {
            LOG_WARNING("[{}] Failed again to delete namespace '{}': {}", kTag, id.toStr(), e.what());
            left.push_back(id);
        }
    }
    m_pendingDeletions = std::move(left);
}

// The result is true when some space is not available though its policy is not known to be
// disabled: one served and one never deployed gives true, one served and one disabled gives false.
// A run cut short by a shutdown returns false whatever the states are.
bool CMSync::synchronize()
{
    LOG_DEBUG("[{}] Checking for namespace updates to synchronize", kTag);
    const auto crud = lockWeakPtr(m_crud, "CMCrud Service");
    const auto router = lockWeakPtr(m_router, "RouterAPI");
    std::unique_lock lock(m_mutex);
    retryPendingDeletions(*crud);

    for (auto& entry : m_spaces)
    {
        // False means the shutdown was seen, not that the space failed; the branch that returned
        // it has already published the status.
        if (!synchronizeSpace(entry, *crud, *router))
        {
            return false;
        }
    }
    LOG_DEBUG("[{}] Finished synchronization of spaces", kTag);
    publishStatus();
    return std::any_of(m_spaces.begin(), m_spaces.end(),
                       [](const auto& entry) { return !entry.available && !entry.disabledByPolicy; });
}

// Takes one space through publication, consumer readiness, policy, served route and deployment,
// each of which can end the work early. Success, skip and failure all return true, so one broken
// space does not keep the others from being handled; false is kept for a shutdown.
bool CMSync::synchronizeSpace(NsSyncState& entry, cm::crud::ICrudService& crud, router::IRouterAPI& router)
{
    const auto& space = entry.originSpace;
    const auto& route = entry.routeName;
    if (isShutdownRequested())
    {
        LOG_INFO("[{}] Synchronization aborted during namespace iteration", kTag);
        publishStatus();
        return false;
    }
    try
    {
        LOG_DEBUG("[{}] Synchronizing namespace for space '{}'", kTag, space);
        const bool routeExists = router.existsEntry(route);
        // The route has gone since the last run. Forgetting the hash and publishing at once keeps
        // the status right while the indexer queries below are retried.
        if (!routeExists && entry.available)
        {
            entry.hash.clear();
            entry.available = false;
            publishStatus();
        }
        if (!spaceIsPublished(entry, routeExists))
        {
            return true;
        }
        if (isShutdownRequested())
        {
            LOG_INFO("[{}] Synchronization aborted before getting policy info for space '{}'", kTag, space);
            publishStatus();
            return false;
        }
        const auto policy = policyToFollow(entry);
        if (!policy)
        {
            return true;
        }

        bool routeEnabled = false;
        // From here on entry.hash is what the route really serves, not what an earlier run
        // remembered, so the comparison below also notices a route changed from outside.
        const auto servedNamespace = readServedRoute(entry, router, routeExists, routeEnabled);
        entry.available = routeEnabled;
        entry.enabled = policy->enabled;
        if (!policy->enabled)
        {
            retireDisabledSpace(entry, crud, router, routeExists, servedNamespace);
            return true;
        }
        // Both conditions are needed: a route that is not enabled is deployed again even when its
        // hash matches.
        if (routeEnabled && entry.hash == policy->hash)
        {
            if (entry.status == base::SyncStatus::FAILED)
            {
                LOG_INFO("[{}] Space '{}' is back in sync with kelto-indexer, the deployed content is current", kTag,
                         space);
            }
            else
            {
                LOG_DEBUG("[{}] No changes detected for space '{}', skipping synchronization", kTag, space);
            }
            entry.status = base::SyncStatus::READY;
            return true;
        }
        return deployChanges(entry, crud, *policy, servedNamespace);
    }
    catch (const std::exception& e)
    {
        // The hash is not set to the new policy's, so the next run finds the difference again and
        // retries. Availability is left alone, since a failed query says nothing about the route.
        entry.status = base::SyncStatus::FAILED;
        publishStatus();
        if (isShutdownRequested())
        {
            LOG_INFO("[{}] Synchronization aborted for space '{}' by the shutdown: {}", kTag, space, e.what());
        }
        else
        {
            LOG_WARNING("[{}] Failed to synchronize namespace for space '{}': {}", kTag, space, e.what());
        }
        return true;
    }
}

// Uses notPublished to remember the last answer, so that the louder message appears once and
// repeats go to debug. An existing route is left in place, so unpublishing a space does not remove
// its content.
bool CMSync::spaceIsPublished(NsSyncState& entry, bool routeExists)
{
    const auto& space = entry.originSpace;
    if (!existsSpaceInIndexer(space))
    {
        if (entry.notPublished)
        {
            LOG_DEBUG("[{}] Space '{}' still does not exist in kelto-indexer, skipping synchronization", kTag, space);
        }
        else if (routeExists)
        {
            LOG_WARNING("[{}] Space '{}' does not exist in kelto-indexer, the deployed content is kept until the "
                        "space is published again",
                        kTag, space);
        }
        else
        {
            LOG_INFO("[{}] Space '{}' is not published in kelto-indexer yet, skipping synchronization", kTag, space);
        }
        entry.notPublished = true;
        return false;
    }
    if (entry.notPublished)
    {
        entry.notPublished = false;
        LOG_INFO("[{}] Space '{}' is published in kelto-indexer, resuming synchronization", kTag, space);
    }
    return true;
}

// An empty result means skip the space for this run and leave what it serves in place. Readiness
// is asked only for a space with a consumer id, and before the policy, so no hash is fetched while
// the consumer is being updated.
std::optional<kiconnector::PolicyHashStatus> CMSync::policyToFollow(NsSyncState& entry)
{
    const auto& space = entry.originSpace;
    if (entry.consumerId && !isConsumerReady(space, *entry.consumerId))
    {
        LOG_INFO("[{}] Synchronization skipped for space '{}' because kelto-indexer consumer '{}' is not ready for "
                 "sync (might be updating or no data)",
                 kTag, space, *entry.consumerId);
        return std::nullopt;
    }
    auto policy = getPolicyHashAndEnabled(space, entry.consumerId);
    if (!policy)
    {
        LOG_INFO("[{}] Synchronization skipped for space '{}' because kelto-indexer is updating the policy or "
                 "consumer is not ready (consumer ID: '{}')",
                 kTag, space, entry.consumerId.value_or("unknown"));
        return std::nullopt;
    }
    // The two flags are opposites, so equal values mean the stored one is stale: enabled true with
    // disabledByPolicy true becomes false, both false becomes true. The state is thus written here
    // only on a change, not on each run.
    if (policy->enabled == entry.disabledByPolicy)
    {
        entry.disabledByPolicy = !policy->enabled;
        trySaveState();
    }
    return policy;
}

// Reads namespace, hash and state from the router. The hash is not part of the stored state, so
// this is what brings it back after a restart; without a route it is cleared and the space counts
// as changed.
std::optional<cm::store::NamespaceId>
CMSync::readServedRoute(NsSyncState& entry, router::IRouterAPI& router, bool routeExists, bool& routeEnabled)
{
    routeEnabled = false;
    if (!routeExists)
    {
        entry.hash.clear();
        return std::nullopt;
    }
    const auto found = router.getEntry(entry.routeName);
    if (const auto* error = std::get_if<base::Error>(&found))
    {
        // The route existed a moment ago, so an error is thrown rather than taken for a missing
        // route, which would lead to a fresh deployment.
        throw std::runtime_error(fmt::format("Failed to get route entry for '{}': {}", entry.routeName, error->message));
    }
    const auto& served = std::get<router::prod::Entry>(found);
    routeEnabled = served.state == router::State::ENABLED;
    entry.hash = served.hash;
    return served.namespaceId;
}

// The route goes first and the namespace second, so that no route is left pointing at deleted
// content. Without a route only the entry's fields are reset.
void CMSync::retireDisabledSpace(NsSyncState& entry,
                                 cm::crud::ICrudService& crud,
                                 router::IRouterAPI& router,
                                 bool routeExists,
                                 const std::optional<cm::store::NamespaceId>& servedNamespace)
{
    const auto& space = entry.originSpace;
    if (routeExists)
    {
        LOG_INFO("[{}] Policy for space '{}' is disabled in indexer or has nothing to build (no integrations or "
                 "no root decoder), removing route and namespace",
                 kTag, space);
        if (const auto error = router.deleteEntry(entry.routeName))
        {
            // The route still serves its namespace: both stay, and the next run tries again.
            LOG_WARNING("[{}] Failed to delete route '{}' for space '{}': {}", kTag, entry.routeName, space,
                        error->message);
            return;
        }
        // The dereference holds because readServedRoute returns a namespace whenever the route
        // exists, or throws.
        if (retireNamespace(crud, *servedNamespace, "[{}] Failed to delete namespace '{}' for space '{}': {}", space))
        {
            // The placeholder is stored only after a successful deletion; otherwise the entry
            // keeps its id, and retireNamespace has queued the leftover if it still exists.
            entry.namespaceId = cm::store::NamespaceId(kDummyNamespace);
            trySaveState();
        }
    }
    else
    {
        LOG_DEBUG("[{}] Policy for space '{}' is disabled in indexer or has nothing to build (no integrations or "
                  "no root decoder) and no route exists, skipping",
                  kTag, space);
    }
    entry.hash.clear();
    entry.available = false;
    entry.enabled = false;
    entry.status = base::SyncStatus::READY;
}

// Downloads first, swaps second, saves third and deletes the old namespace last, so the route
// keeps its old content until the new one is complete. A failed route update is handled here, a
// failed download by the handler in synchronizeSpace.
bool CMSync::deployChanges(NsSyncState& entry,
                           cm::crud::ICrudService& crud,
                           const kiconnector::PolicyHashStatus& policy,
                           const std::optional<cm::store::NamespaceId>& servedNamespace)
{
    const auto& space = entry.originSpace;
    LOG_INFO("[{}] Changes detected for space '{}', updating...", kTag, space);
    entry.status = base::SyncStatus::UPDATING;
    publishStatus();

    if (isShutdownRequested())
    {
        LOG_INFO("[{}] Synchronization aborted before downloading namespace for space '{}'", kTag, space);
        // Nothing was changed, so UPDATING must not be left standing.
        entry.status = base::SyncStatus::READY;
        publishStatus();
        return false;
    }

    const auto newNamespace = downloadToNewNamespace(space, entry.consumerId);
    if (!newNamespace)
    {
        LOG_INFO("[{}] Download skipped for space '{}' because consumer is not ready", kTag, space);
        entry.status = base::SyncStatus::READY;
        publishStatus();
        return true;
    }

    try
    {
        syncNamespaceInRoute(entry, *newNamespace);
    }
    catch (const std::exception& e)
    {
        discardNewNamespace(entry, crud, *newNamespace, e);
        return true;
    }

    // After a hot swap the namespace to retire is the one the route served,
    // which after a lost save is not the stored id.
    const auto oldNamespace = servedNamespace ? *servedNamespace : entry.namespaceId;
    // Saved before the old namespace is deleted: a stop in between leaves a spare copy on disk,
    // whereas the reverse order could leave a stored id whose namespace is gone.
    entry.namespaceId = *newNamespace;
    entry.lastSuccessfulUpdate = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(m_clock.now().time_since_epoch()).count());
    trySaveState();
    if (oldNamespace.toStr() != kDummyNamespace && oldNamespace != *newNamespace)
    {
        // The result is ignored because the new content is already in the route; a namespace that
        // resists deletion is queued.
        retireNamespace(crud, oldNamespace, "[{}] Failed to delete old namespace '{}' for space '{}': {}", space);
    }

    LOG_INFO("[{}] Successfully synchronized space '{}'", kTag, space);
    entry.hash = policy.hash;
    entry.available = true;
    entry.enabled = policy.enabled;
    entry.status = base::SyncStatus::READY;
    publishStatus();
    return true;
}

// Undoes a download whose route update failed. A failed deletion is logged and the id queued, then
// the original cause is reported, at info level if a shutdown is under way. The hash and
// availability read from the route stay as they are.
void CMSync::discardNewNamespace(NsSyncState& entry,
                                 cm::crud::ICrudService& crud,
                                 const cm::store::NamespaceId& newNamespace,
                                 const std::exception& cause)
{
    const auto& space = entry.originSpace;
    try
    {
        crud.deleteNamespace(newNamespace);
    }
    catch (const std::exception& rollback)
    {
        LOG_WARNING("[{}::synchronize] Failed to rollback temporary namespace '{}' after route sync failure: {}",
                    kTag, newNamespace.toStr(), rollback.what());
        if (crud.existsNamespace(newNamespace))
        {
            m_pendingDeletions.push_back(newNamespace);
        }
    }
    if (isShutdownRequested())
    {
        LOG_INFO("[{}] Synchronization aborted for space '{}' by the shutdown: {}", kTag, space, cause.what());
    }
    else
    {
        LOG_ERROR("[{}] Failed to sync namespace in route for space '{}': {}", kTag, space, cause.what());
    }
    entry.status = base::SyncStatus::FAILED;
    publishStatus();
}
} // namespace cm::sync
