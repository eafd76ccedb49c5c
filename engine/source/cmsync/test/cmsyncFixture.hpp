// The synchroniser tests' kit: a real connector to a fake indexer, a real content service
// and orchestrator, a faulty router and a failing state store.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <base/logging/managerLog.hpp>
#include <bk/rx/controllerMaker.hpp>
#include <cmcrud/crudService.hpp>
#include <cmstore/cmstore.hpp>
#include <cmsync/cmsync.hpp>
#include <base/fastqueue/stdqueue.hpp>
#include <kiconnector/kindexerConnector.hpp>
#include <router/orchestrator.hpp>
#include <store/fileDriver/fileDriver.hpp>
#include <store/store.hpp>
#include <testutils/logCapture.hpp>
#include <testutils/memoryStore.hpp>
#include <testutils/tempDir.hpp>

#include "fakeBuilder.hpp"
#include "fakeIndexer.hpp"
#include "orchestratorFixture.hpp"
#include "fakeValidator.hpp"
#include "forwardingCrud.hpp"

namespace cmtest
{
// Builds a route's policy with the hash stored in its namespace's policy.
class ContentBuilder : public builder::IBuilder
{
public:
    explicit ContentBuilder(std::shared_ptr<cm::store::ICMStore> store)
        : m_store(std::move(store))
    {
    }
    // The hash is read at build time from the namespace's stored policy, so a test can tell from
    // the built policy which download a route came from.
    std::shared_ptr<builder::IPolicy> buildPolicy(const cm::store::NamespaceId& id, bool trace) const override
    {
        const auto hash = m_store->getNSReader(id)->getPolicy().getHash();
        return routertest::markingPolicy("content", hash)(trace);
    }

private:
    std::shared_ptr<cm::store::ICMStore> m_store;
};

// The route table of the orchestrator, with deletions that can be refused.
class FaultyRouter : public router::IRouterAPI
{
public:
    explicit FaultyRouter(std::shared_ptr<router::IRouterAPI> inner)
        : m_inner(std::move(inner))
    {
    }
    std::optional<base::Error> postEntry(const router::prod::EntryPost& entry) override { return m_inner->postEntry(entry); }
    std::optional<base::Error> deleteEntry(const std::string& name) override
    {
        // With refuseDelete set the inner router is not asked at all, so the route really stays
        // and the synchroniser has to keep its namespace too.
        return refuseDelete ? std::optional<base::Error>(base::Error {"route busy"}) : m_inner->deleteEntry(name);
    }
    std::variant<router::prod::Entry, base::Error> getEntry(const std::string& name) const override
    {
        return m_inner->getEntry(name);
    }
    std::optional<base::Error> hotSwapNamespace(const std::string& name, const cm::store::NamespaceId& id) override
    {
        return m_inner->hotSwapNamespace(name, id);
    }
    bool existsEntry(const std::string& name) const override { return m_inner->existsEntry(name); }
    std::optional<base::Error> reloadEntry(const std::string& name) override { return m_inner->reloadEntry(name); }
    std::optional<base::Error> changeEntryPriority(const std::string& name, std::size_t priority) override
    {
        return m_inner->changeEntryPriority(name, priority);
    }
    std::list<router::prod::Entry> getEntries() const override { return m_inner->getEntries(); }
    void postEvent(router::IngestEvent&& event) override { m_inner->postEvent(std::move(event)); }
    router::Admission postEvents(std::vector<router::IngestEvent>& batch) override { return m_inner->postEvents(batch); }

    bool refuseDelete {false};

private:
    std::shared_ptr<router::IRouterAPI> m_inner;
};

// Endings of the index names: SetUp creates one index for each, and addContent writes to the same
// names, so a kind missing here would have no index made for it.
inline const std::vector<std::string> kContentKinds {"kvdbs", "decoders", "filters", "integrations", "policies"};
inline constexpr const char* kConsumer = "cti:catalog:consumer:ruleset";

// The synchroniser over the real indexer connector talking to the fake
// indexer, the content service over a real content store in a temporary
// directory, and the real orchestrator whose builder reads the namespace's
// policy hash. The synchroniser's state lives in a store whose writes can fail.
class CMSyncTest : public testutils::LogCapture
{
protected:
    // The base class is set up first and torn down last, so log capture surrounds the rest. The
    // consumer starts as ready, so a test only has to publish a space.
    void SetUp() override
    {
        testutils::LogCapture::SetUp();
        base::logging::setDebugLevel(1);
        for (const auto& kind : kContentKinds)
        {
            m_fake.createIndex("kelto-threatintel-" + kind);
        }
        setConsumer("ready", 5);
    }

    // The synchroniser goes before the orchestrator is shut down, so it cannot call a router that
    // has stopped. The debug level is put back to 0 so that the change made in SetUp does not
    // reach other tests.
    void TearDown() override
    {
        m_sync.reset();
        m_orchestrator->requestShutdown();
        base::logging::setDebugLevel(0);
        testutils::LogCapture::TearDown();
    }

    // Writes to the one document of kConsumer, so a second call with another status changes the
    // readiness that the next run sees.
    void setConsumer(const std::string& status, int offset)
    {
        m_fake.setDocument(".kelto-cti-consumers", kConsumer, {{"status", status}, {"local_offset", offset}});
    }

    // Wraps the document in the indexed form, with the space's name and hash beside it. The id is
    // used for the index and also written into the document, replacing any id the caller gave; the
    // document is taken by value, so the caller's copy stays as it was.
    void addContent(const std::string& kind, const std::string& id, const std::string& space, nlohmann::json document,
                    const std::string& hash = "")
    {
        document["id"] = id;
        m_fake.setDocument("kelto-threatintel-" + kind, id,
                           {{"space", {{"name", space}, {"hash", {{"sha256", hash}}}}}, {"document", document}});
    }

    // A space with one decoder, one integration and its policy.
    void publish(const std::string& space, const std::string& hash, bool enabled = true)
    {
        // The ids derive from the space name: publishing custom writes custom-dec, custom-int and
        // custom-policy, and the integration and the policy refer to the others by those ids.
        // Publishing it again with another hash reuses the ids and so looks like a content change.
        addContent("decoders", space + "-dec", space, {{"name", "decoder/" + space + "/0"}, {"enabled", true}});
        addContent("integrations", space + "-int", space,
                   {{"metadata", {{"title", "web"}}},
                    {"category", "security"},
                    {"enabled", true},
                    {"decoders", {space + "-dec"}},
                    {"kvdbs", nlohmann::json::array()}});
        // Only the policy carries the given hash and enabled flag; the decoder and the integration
        // keep the default hash and are always enabled.
        addContent("policies", space + "-policy", space,
                   {{"metadata", {{"title", space}}},
                    {"enabled", enabled},
                    {"root_decoder", space + "-dec"},
                    {"integrations", {space + "-int"}},
                    {"filters", nlohmann::json::array()},
                    {"enrichments", nlohmann::json::array()},
                    {"index_unclassified_events", false},
                    {"index_discarded_events", false}},
                   hash);
    }

    // The default of one attempt lets a failing query fail without a retry. Calling this again
    // acts as a restart: the old synchroniser is destroyed first, and the new one gets the same
    // state store, content service and router.
    cm::sync::CMSync& makeSync(std::size_t attempts = 1, std::size_t wait = 1, bool realSleep = false)
    {
        cm::sync::SyncClock clock;
        // The time stands still at 1,700,000,000 seconds, so that is the value
        // lastSuccessfulUpdate gets on each successful deployment.
        clock.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)); };
        if (!realSleep)
        {
            // Waits between attempts take no real time but are added up in m_slept. The m_onSleep
            // hook runs inside the wait, which lets a test change the indexer or ask for a
            // shutdown between two attempts.
            clock.sleep = [this](std::chrono::seconds slept)
            {
                m_slept += slept;
                if (m_onSleep)
                {
                    m_onSleep();
                }
            };
        }
        m_sync.reset();
        m_sync = std::make_unique<cm::sync::CMSync>(m_connector, m_crudService, m_syncStore, m_router, attempts, wait,
                                                    clock);
        return *m_sync;
    }

    // A namespace with a policy of its own, for routes that are not the synchroniser's.
    void addOtherRoutes(const std::vector<std::size_t>& priorities)
    {
        // All these routes share one namespace, imported only if it is not there yet. Priorities 1
        // and 2 make the routes other_1 and other_2, after which the first new route of the
        // synchroniser gets priority 3.
        const cm::store::NamespaceId id("other");
        if (!m_crud->existsNamespace(id))
        {
            m_crud->importNamespace(id, {}, {}, {}, {}, json::Json(R"({"enabled":false,"integrations":[],"filters":[],
                "enrichments":[],"root_decoder":null,"index_unclassified_events":false,"index_discarded_events":false,
                "hash":"other"})"), true);
        }
        for (const auto priority : priorities)
        {
            // A failed assertion leaves only this helper, not the test that called it.
            ASSERT_EQ(m_orchestrator->postEntry({"other_" + std::to_string(priority), id, priority, std::nullopt}),
                      std::nullopt);
        }
    }

    // Asks the orchestrator directly, not the faulty router, so the answer is the real route
    // table. An absent route gives an empty result.
    std::optional<router::prod::Entry> route(const std::string& name) const
    {
        const auto found = m_orchestrator->getEntry(name);
        if (std::holds_alternative<base::Error>(found))
        {
            return std::nullopt;
        }
        return std::get<router::prod::Entry>(found);
    }

    std::vector<std::string> namespaces() const
    {
        std::vector<std::string> names;
        for (const auto& id : m_cmstore->getNamespaces())
        {
            names.push_back(id.toStr());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    cm::sync::SpaceStatus status(const std::string& space) const
    {
        for (const auto& row : m_sync->getSpacesStatus())
        {
            if (row.space == space)
            {
                return row;
            }
        }
        // A missing row fails the test but does not stop it: fatal assertions need a void
        // function, so a default row is returned.
        ADD_FAILURE() << "no status row for " << space;
        return {};
    }

    // Returns the saved document, or a default one if the read fails, so a test can check what was
    // written and not just what the synchroniser holds in memory.
    json::Json storedState() const
    {
        const auto read = m_syncStore->readDoc("cmsync/status/0");
        return std::holds_alternative<json::Json>(read) ? std::get<json::Json>(read) : json::Json();
    }

    // The members are built in the order they are declared, and later ones use earlier ones: the
    // connector needs the fake's address, the content store the directory, the builder the content
    // store, and the orchestrator the builder. Moving one above what it uses would read an unbuilt
    // member.
    testutils::TempDir m_dir {"kelto-cmsync"};
    fakeindexer::FakeIndexer m_fake;
    std::shared_ptr<kiconnector::KIndexerConnector> m_connector {std::make_shared<kiconnector::KIndexerConnector>(
        nlohmann::json {{"hosts", {m_fake.url()}}, {"flush_interval_seconds", 0}, {"request_timeout_seconds", 5}}
            .dump(),
        100)};
    std::shared_ptr<cm::store::ICMStore> m_cmstore {[this]
                                                    {
                                                        std::filesystem::create_directories(m_dir.path() / "ruleset");
                                                        std::filesystem::create_directories(m_dir.path() / "outputs");
                                                        return std::make_shared<cm::store::CMStore>(
                                                            (m_dir.path() / "ruleset").string(),
                                                            (m_dir.path() / "outputs").string());
                                                    }()};
    // Counts validations, of which a download should make none.
    std::shared_ptr<FakeValidator> m_validator {std::make_shared<FakeValidator>()};
    std::shared_ptr<cm::crud::CrudService> m_crud {std::make_shared<cm::crud::CrudService>(m_cmstore, m_validator)};
    std::shared_ptr<testutils::MemoryStore> m_syncStore {std::make_shared<testutils::MemoryStore>()};
    std::shared_ptr<store::IStore> m_routerStore {std::make_shared<store::Store>(
        std::make_shared<store::drivers::FileDriver>(m_dir.path() / "store", true))};
    std::shared_ptr<ContentBuilder> m_builder {std::make_shared<ContentBuilder>(m_cmstore)};
    std::shared_ptr<router::Orchestrator> m_orchestrator {[this]
                                                          {
                                                              // Cleared before the orchestrator is built, so that
                                                              // metrics from an earlier test do not carry over.
                                                              routertest::metrics().clear();
                                                              router::Orchestrator::Options o;
                                                              o.numThreads = 1;
                                                              o.store = m_routerStore;
                                                              o.builder = m_builder;
                                                              o.controllerMaker =
                                                                  std::make_shared<bk::rx::ControllerMaker>();
                                                              o.prodQueue = std::make_shared<
                                                                  fastqueue::StdQueue<router::IngestEvent>>(8192);
                                                              o.testQueue = std::make_shared<
                                                                  fastqueue::StdQueue<router::test::TestRequest>>(8192);
                                                              o.testTimeout = 1000;
                                                              return std::make_shared<router::Orchestrator>(o);
                                                          }()};
    std::shared_ptr<FaultyRouter> m_router {std::make_shared<FaultyRouter>(m_orchestrator)};
    // This is what makeSync hands over, so a test can put another ICrudService here before calling
    // it. The fixture has to own the object, since the synchroniser locks a weak pointer for each
    // use.
    std::shared_ptr<cm::crud::ICrudService> m_crudService {m_crud};
    std::unique_ptr<cm::sync::CMSync> m_sync;
    std::chrono::seconds m_slept {0};
    std::function<void()> m_onSleep;
};
} // namespace cmtest
