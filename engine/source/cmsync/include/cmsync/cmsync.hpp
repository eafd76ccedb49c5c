// The content synchroniser: one production route per published space, deployed from the
// indexer's content; made at start-up with the router and the content service.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <base/utils/executeWithRetry.hpp>
#include <cmstore/namespaceId.hpp>
#include <cmsync/icmsync.hpp>
#include <kelto_clock/steadyClock.hpp>

namespace kiconnector
{
class IKIndexerConnector;
struct PolicyHashStatus;
} // namespace kiconnector
namespace store
{
class IStore;
} // namespace store
namespace router
{
class IRouterAPI;
} // namespace router
namespace cm::crud
{
class ICrudService;
} // namespace cm::crud

namespace cm::sync
{
struct NsSyncState;

// Time as the synchroniser sees it; empty members are the system's.
struct SyncClock
{
    portald::common::SystemClock now;
    // Retry waits call it with one second at a time.
    base::utils::RetrySleep sleep;
};

// Keeps one production route "cmsync_<space>" per published content space,
// pointed at a namespace holding the space's current content. The list of
// spaces lives in the store document "cmsync/status/0".
class CMSync final : public ICMSync
{
public:
    // Holds weak references only. Loads the stored list and reconciles it with
    // the route table, or stores the default spaces on a first start; every
    // failure of that is thrown as std::runtime_error.
    CMSync(const std::shared_ptr<kiconnector::IKIndexerConnector>& connector,
           const std::shared_ptr<cm::crud::ICrudService>& crud,
           const std::shared_ptr<::store::IStore>& store,
           const std::shared_ptr<router::IRouterAPI>& router,
           std::size_t maxAttempts,
           std::size_t retryWaitSeconds,
           SyncClock clock = {});
    ~CMSync() override;

    void requestShutdown() override;
    std::vector<SpaceStatus> getSpacesStatus() const override;

    // Both save the list and throw std::runtime_error; the in-memory change
    // stays when only the save fails.
    void addSpaceToSync(std::string_view space);
    void removeSpaceFromSync(std::string_view space);

    // One run over every space. True when some space that its policy does not
    // disable is still without an active route (the caller retries sooner).
    // Throws only when the CRUD service or the router API is gone.
    bool synchronize();

private:
    // Callers hold m_mutex exclusively (or are the constructor).
    void loadStateFromStore();
    void dumpStateToStore() const;
    void trySaveState() const;
    void publishStatus();
    bool isShutdownRequested() const { return m_shutdown.load(); }

    // Ends the run when it answers false.
    bool synchronizeSpace(NsSyncState& entry, cm::crud::ICrudService& crud, router::IRouterAPI& router);
    // A space's steps, in the order of a run.
    bool spaceIsPublished(NsSyncState& entry, bool routeExists);
    // The indexer's policy of the space; nothing while its consumer or policy is not ready.
    std::optional<kiconnector::PolicyHashStatus> policyToFollow(NsSyncState& entry);
    // The namespace the space's route serves (nothing without a route), its hash into the entry.
    std::optional<cm::store::NamespaceId>
    readServedRoute(NsSyncState& entry, router::IRouterAPI& router, bool routeExists, bool& routeEnabled);
    void retireDisabledSpace(NsSyncState& entry, cm::crud::ICrudService& crud, router::IRouterAPI& router,
                             bool routeExists, const std::optional<cm::store::NamespaceId>& servedNamespace);
    // Downloads the policy into a new namespace and swaps the route to it; false when a stop ends the run.
    bool deployChanges(NsSyncState& entry, cm::crud::ICrudService& crud, const kiconnector::PolicyHashStatus& policy,
                       const std::optional<cm::store::NamespaceId>& servedNamespace);
    void discardNewNamespace(NsSyncState& entry, cm::crud::ICrudService& crud,
                             const cm::store::NamespaceId& newNamespace, const std::exception& cause);
    void retryPendingDeletions(cm::crud::ICrudService& crud);
    // Deletes the namespace, or logs the failure with the format (tag, id,
    // space, cause) and remembers the namespace for the next run.
    bool retireNamespace(cm::crud::ICrudService& crud, const cm::store::NamespaceId& id,
                         std::string_view failureFormat, std::string_view space);

    bool existsSpaceInIndexer(const std::string& space);
    bool isConsumerReady(const std::string& space, const std::string& consumer);
    std::optional<kiconnector::PolicyHashStatus> getPolicyHashAndEnabled(const std::string& space,
                                                                         const std::optional<std::string>& consumer);
    std::optional<cm::store::NamespaceId> downloadToNewNamespace(const std::string& space,
                                                                 const std::optional<std::string>& consumer);
    bool downloadNamespace(const std::string& space, const cm::store::NamespaceId& id,
                           const std::optional<std::string>& consumer);
    void syncNamespaceInRoute(const NsSyncState& entry, const cm::store::NamespaceId& id);
    static cm::store::NamespaceId generateNamespaceId(const std::string& space);

    template<typename Operation>
    auto retried(const std::string& description, Operation&& operation);

    std::weak_ptr<kiconnector::IKIndexerConnector> m_connector;
    std::weak_ptr<cm::crud::ICrudService> m_crud;
    std::weak_ptr<::store::IStore> m_store;
    std::weak_ptr<router::IRouterAPI> m_router;
    std::size_t m_maxAttempts;
    std::size_t m_retryWait;
    SyncClock m_clock;
    std::shared_mutex m_mutex;
    std::vector<NsSyncState> m_spaces;
    // Namespaces whose deletion failed; retried when the next run starts.
    std::vector<cm::store::NamespaceId> m_pendingDeletions;
    std::atomic<bool> m_shutdown {false};
    std::atomic<std::shared_ptr<const std::vector<SpaceStatus>>> m_status;
};
} // namespace cm::sync
