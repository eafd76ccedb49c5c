// Creates the engine's components in start-up order: store, schema, pattern compiler,
// gateway, syncs, builder, router and the rest, with their shutdown actions.
#include "components.hpp"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>

#include <base/json.hpp>
#include <base/logging.hpp>
#include <base/name.hpp>
#include <bk/rx/controllerMaker.hpp>
#include <builder/allowedFields.hpp>
#include <builder/builder.hpp>
#include <cmcrud/crudService.hpp>
#include <cmstore/cmstore.hpp>
#include <cmstore/outputs.hpp>
#include <cmsync/cmsync.hpp>
#include <cmsync/routeStatusReporter.hpp>
#include <conf/conf.hpp>
#include <confremote/confRemoteManager.hpp>
#include <defs/definitions.hpp>
#include <dumper/dumper.hpp>
#include <fastmetrics/manager.hpp>
#include <fastmetrics/singletonRegistry.hpp>
#include <geo/downloader.hpp>
#include <geo/manager.hpp>
#include <hlp/tzdb.hpp>
#include <iockvdb/ensureIocDatabases.hpp>
#include <iockvdb/kvdbManager.hpp>
#include <iocsync/iocSync.hpp>
#include <kiconnector/config.hpp>
#include <kiconnector/kindexerConnector.hpp>
#include <kvdbstore/kvdbManager.hpp>
#include <logpar/logpar.hpp>
#include <logpar/registerParsers.hpp>
#include <mconf/mconf.hpp>
#include <rawevtindexer/rawEventIndexer.hpp>
#include <router/orchestrator.hpp>
#include <scheduler/scheduler.hpp>
#include <schemf/schema.hpp>
#include <store/fileDriver/fileDriver.hpp>
#include <store/startStatus.hpp>
#include <store/store.hpp>
#include <streamlog/logManager.hpp>
#include <streamlog/rotationConfig.hpp>
#include <verdictd/stackExecutor.hpp>

#include "absentIocDatabases.hpp"
#include "indexerMetrics.hpp"
#include "rotationSettings.hpp"
#include "contentSyncTask.hpp"
#include "tasks.hpp"

namespace verdictd
{
namespace
{
const base::Name kSchemaDocument {"schema/engine-schema/0"};
const base::Name kAllowedFieldsDocument {"schema/allowed-fields/0"};
const base::Name kLogparOverridesDocument {std::vector<std::string> {"schema", "kelto-logpar-overrides", "0"}};
constexpr int kSchedulerThreads = 2;
constexpr const char* kRawEventsIndex = "kelto-events-raw-v5";
constexpr const char* kIndexRawEventsSetting = "index_raw_events";

// A schema document that cannot be read is not fatal: the warnings are logged and the caller gets
// a schema with nothing loaded into it. The start and the configuration test both come through
// here, so both accept that case.
std::shared_ptr<schemf::Schema> loadSchema(store::IStore& store)
{
    auto schema = std::make_shared<schemf::Schema>();
    const auto document = store.readDoc(kSchemaDocument);
    if (const auto* error = std::get_if<base::Error>(&document))
    {
        LOG_WARNING("Error loading schema definition: {}", error->message);
        LOG_WARNING("Engine running without schema, consistency with indexer mappings is not guaranteed");
    }
    else
    {
        // The variant is const, so the document is copied into a new Json before it is handed to
        // the schema.
        schema->load(json::Json(std::get<json::Json>(document)));
    }
    LOG_INFO("Schema initialized");
    return schema;
}

// Unlike the schema, the overrides document is required: a read error is thrown and ends the start
// or the configuration test. The schema passed in must already be loaded, since the parser
// compiler is built over it.
std::shared_ptr<hlp::logpar::Logpar> createLogpar(store::IStore& store, const std::shared_ptr<schemf::Schema>& schema)
{
    const auto document = store.readDoc(kLogparOverridesDocument);
    if (const auto* error = std::get_if<base::Error>(&document))
    {
        throw std::runtime_error(
            fmt::format("Could not retreive logpar field overrides [{}] needed by the HLP module, error: {}",
                        kLogparOverridesDocument.fullName(),
                        error->message));
    }
    auto logpar = std::make_shared<hlp::logpar::Logpar>(std::get<json::Json>(document), schema, 1);
    // Registered before the pointer is returned, so no caller gets a compiler without its parsers.
    hlp::logpar::registerParsers(*logpar);
    LOG_INFO("HLP initialized");
    return logpar;
}

// Gives the connector's base settings as JSON text from one of two sources: the "indexer" section
// of the manager's configuration, or the engine's own options when standalone.
// indexerConnectorConfig parses the text again, so both branches must give valid JSON.
std::string indexerConfigText(const conf::Conf& options, bool standalone)
{
    if (!standalone)
    {
        return mconf::getSection("indexer");
    }
    kiconnector::Config config;
    config.hosts = options.get<conf::OptionList>("verdictd.indexer_hosts");
    config.certificate = options.get<std::string>("verdictd.indexer_ssl_certificate");
    config.certificateAuthorities = options.get<conf::OptionList>("verdictd.indexer_ssl_certificate_authorities");
    config.key = options.get<std::string>("verdictd.indexer_ssl_key");
    return config.toJson();
}

// Shared by createIndexerConnector and checkIndexerConnector, so that the configuration test
// reports a failure in the same words as a start.
constexpr const char* kConnectorFailed = "Could not initialize Indexer Connector: {}";

// The connector's configuration: the indexer section (or the standalone options) with the engine's tunables.
std::string indexerConnectorConfig(const conf::Conf& options, bool standalone)
{
    json::Json config(indexerConfigText(options, standalone));
    // Each pair is a JSON pointer in the connector's configuration and the engine option that
    // fills it. A tunable added here reaches both the start and the configuration test, as both
    // take their text from this function.
    const std::pair<const char*, const char*> members[] = {
        {"/max_queue_bytes", "verdictd.indexer_queue_max_bytes"},
        {"/bulk_max_bytes", "verdictd.indexer_bulk_max_bytes"},
        {"/flush_interval_seconds", "verdictd.indexer_flush_interval"},
        {"/logger_queue_size", "verdictd.indexer_logger_queue_size"},
        {"/logger_threads", "verdictd.indexer_logger_threads"},
        {"/max_retry_delay_seconds", "verdictd.indexer_max_retry_delay"},
        {"/request_timeout_seconds", "verdictd.indexer_request_timeout"},
        {"/monitoring_interval_seconds", "verdictd.indexer_monitoring_interval"},
    };
    for (const auto& [path, key] : members)
    {
        // Written after the base text is parsed, so the engine's option is the last value set at
        // that path. All the options are read as unsigned 64-bit numbers, so one of another type
        // does not belong in the table.
        config.setUint64(options.get<uint64_t>(key), path);
    }
    return config.str();
}

// Builds the connector, pushes its two shutdown steps and registers its metrics. A standard
// exception from any of these steps, reading the settings included, is thrown on as a
// runtime_error with the connector's prefix, and createComponents lets it end the start.
std::shared_ptr<kiconnector::KIndexerConnector>
createIndexerConnector(const conf::Conf& options, StackExecutor& exitHandlers, bool standalone)
{
    try
    {
        auto connector = std::make_shared<kiconnector::KIndexerConnector>(
            indexerConnectorConfig(options, standalone),
            options.get<uint64_t>("verdictd.cmsync_indexer_connector_sync_batch_size"));
        // Handlers run newest first, so this one, pushed first, runs after requestShutdown below.
        // Swapping the two lines would reverse the stop. Both lambdas own the connector, which
        // therefore lives at least until its handlers have been removed.
        exitHandlers.add([connector] { connector->shutdown(); });
        exitHandlers.add([connector] { connector->requestShutdown(); });
        // The metrics manager must be registered by now; createComponents does that before it
        // calls this function.
        registerIndexerMetrics(*base::SingletonManagerRegistry::instance<fastmetrics::IManager>(),
                               connector,
                               options.get<uint64_t>("verdictd.indexer_queue_max_bytes"));
        LOG_INFO("Indexer Connector initialized");
        return connector;
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format(kConnectorFailed, e.what()));
    }
}

// For the log line only: a limit of 0 reads as "unlimited", one of 5000 as "5000".
std::string limitText(uint64_t value)
{
    return value == 0 ? std::string("unlimited") : std::to_string(value);
}

// Store, builder, log manager and queues must already be in the components, as they are copied
// into the settings or captured here. The raw-event indexer is an empty pointer when event
// processing is off.
std::shared_ptr<router::Orchestrator>
startOrchestrator(const conf::Conf& options, const Components& c, StackExecutor& exitHandlers)
{
    router::Orchestrator::Options settings;
    settings.numThreads = options.get<int>("verdictd.orchestrator_threads");
    settings.store = c.store;
    settings.builder = c.builder;
    settings.controllerMaker = std::make_shared<bk::rx::ControllerMaker>();
    settings.prodQueue = c.queues.production;
    settings.testQueue = c.queues.tester;
    settings.rawEventIndexer = c.rawEventIndexer;
    settings.testTimeout = options.get<int>("verdictd.server_api_timeout");
    auto orchestrator = std::make_shared<router::Orchestrator>(settings);
    // Started before its exit handlers are pushed, so an exception from start() leaves no handler
    // behind for this orchestrator.
    orchestrator->start();
    // The queue drains into the routes before the workers end.
    exitHandlers.add([orchestrator] { orchestrator->requestShutdown(); });
    // Before that drain: a full disk must not hold the stop, what cannot be written is counted lost.
    exitHandlers.add([logManager = c.logManager] { logManager->stopRetryingWrites(); });
    LOG_INFO("Orchestrator initialized and started with event queue size: {}, events per second: {}, max bytes: {}.",
             options.get<uint64_t>("verdictd.event_queue_size"),
             limitText(options.get<uint64_t>("verdictd.event_queue_eps")),
             limitText(options.get<uint64_t>("verdictd.event_queue_max_bytes")));
    return orchestrator;
}

// The routes and test sessions that run a namespace's policy.
cm::crud::CrudService::NamespaceUsers namespaceUsers(const std::shared_ptr<router::Orchestrator>& orchestrator)
{
    // The content service keeps this callback, so it holds the orchestrator weakly and does not
    // prolong its life. Once the orchestrator is gone, the answer is an empty list, the same as
    // for a namespace that nothing uses.
    return [weak = std::weak_ptr<router::Orchestrator>(orchestrator)](const cm::store::NamespaceId& id)
    {
        std::vector<std::string> users;
        const auto router = weak.lock();
        if (!router)
        {
            return users;
        }
        // The entries are asked for at each call, so the answer follows routes added or removed
        // since the start. A route "main" and a session "trial" on the namespace give "route
        // 'main'" and "test session 'trial'", routes first.
        for (const auto& route : router->getEntries())
        {
            if (route.namespaceId == id)
            {
                users.push_back(fmt::format("route '{}'", route.name));
            }
        }
        for (const auto& session : router->getTestEntries())
        {
            if (session.namespaceId == id)
            {
                users.push_back(fmt::format("test session '{}'", session.name));
            }
        }
        return users;
    };
}

// Three outcomes: no document and an unreadable one both give an AllowedFields built without
// content, the second with a warning; only a document that was read gives restrictions. None of
// them returns a null pointer, so the builder gets an object in each case.
std::shared_ptr<builder::IAllowedFields> loadAllowedFields(store::IStore& store)
{
    // No document is how a manager starts: its assets then have no field restrictions.
    if (!store.exists(kAllowedFieldsDocument))
    {
        LOG_INFO("No 'schema/allowed-fields/0' document: assets have no field restrictions");
        return std::make_shared<builder::AllowedFields>();
    }
    const auto document = store.readDoc(kAllowedFieldsDocument);
    if (const auto* error = std::get_if<base::Error>(&document))
    {
        LOG_DEBUG("Could not load 'schema/allowed-fields/0' document, {}", error->message);
        LOG_WARNING("Allowed fields not found, assets will not have restrictions; the store's document "
                    "'schema/allowed-fields/0' cannot be read: {}. Fix or remove it and restart the engine.",
                    error->message);
        return std::make_shared<builder::AllowedFields>();
    }
    return std::make_shared<builder::AllowedFields>(std::get<json::Json>(document));
}
// Every route delivers through the outputs: one that cannot be built would drop every event. A
// tree without the default set is the configuration test's to refuse; its routes fail to build.
void requireBuildableOutputs(const conf::Conf& options, const builder::Builder& builder)
{
    const std::filesystem::path outputs = options.get<std::string>("verdictd.output_path");
    if (!std::filesystem::is_directory(outputs / "default"))
    {
        return;
    }
    // buildOutputs gives its finding as text, and a start has to stop on it, so the text becomes
    // an exception here. An empty optional means the outputs passed.
    if (const auto error = buildOutputs(options, builder))
    {
        throw std::runtime_error(fmt::format("Error loading the outputs: {}", *error));
    }
}

// The store with the first-start mark, the content store and the databases that assets read.
void createStores(const conf::Conf& options, const std::string& startTime, Components& c)
{
    auto driver = std::make_shared<store::drivers::FileDriver>(options.get<std::string>("verdictd.store_path"));
    c.store = std::make_shared<store::Store>(driver);
    LOG_INFO("Store initialized");
    // The mark needs the store just created. The result is kept in the components because the
    // route status reporter, made much later in createSyncs, takes it.
    c.firstStart = store::utils::updateStartStatus(c.store, startTime);

    c.cmStore = std::make_shared<cm::store::CMStore>(options.get<std::string>("verdictd.cm_ruleset_path"),
                                                     options.get<std::string>("verdictd.output_path"));
    LOG_INFO("Content Manager initialized");

    c.kvdbManager = std::make_shared<kvdbstore::KVDBManager>();
    LOG_INFO("KVDB initialized");

    // Takes the document store as well as its own path, so the store must be created first.
    c.iocManager = std::make_shared<ioc::kvdb::KVDBManager>(options.get<std::string>("verdictd.kvdb_ioc_path"), c.store);
    LOG_INFO("IOC initialized");
    // Runs before the builder and the IOC sync are given this manager.
    ioc::kvdb::ensureIocDatabases(c.iocManager, "");

    // The option is read as unsigned and converted, because the downloader takes its timeout as a
    // signed 64-bit number.
    auto downloader =
        std::make_shared<geo::Downloader>(static_cast<int64_t>(options.get<uint64_t>("verdictd.geo_download_timeout")));
    c.geoManager = std::make_shared<geo::Manager>(c.store, downloader);
    LOG_INFO("GEO initialized");
}

// The schema, the time zones and the pattern compiler over them.
void createParsing(const conf::Conf& options, Components& c)
{
    // Loaded first because createLogpar below builds the pattern compiler over this same schema
    // object, which the builder later shares.
    c.schema = loadSchema(*c.store);

    // The database sits in a subdirectory of the configured path: a tzdb_path of "/data/tz" gives
    // "/data/tz/iana".
    const auto tzdbDirectory = (std::filesystem::path(options.get<std::string>("verdictd.tzdb_path")) / "iana").string();
    // Done before the parsers are registered in createLogpar, so the time zones are set up by the
    // time a parser exists.
    hlp::initTZDB(tzdbDirectory,
                  options.get<bool>("verdictd.tzdb_auto_update"),
                  options.get<std::string>("verdictd.tzdb_force_version_update"));

    c.logpar = createLogpar(*c.store, c.schema);
}

// The builder refuses to build without it, so it exists in both modes.
void createLogManager(Components& c, StackExecutor& exitHandlers)
{
    // The scheduler must already be in the components: createComponents makes it before this call,
    // and moving this call up would pass an empty pointer.
    c.logManager = std::make_shared<streamlog::LogManager>(c.store, c.scheduler);
    // Pushed after the scheduler's handler and therefore run before it, so the log manager is told
    // to stop while its scheduler has not yet been stopped.
    exitHandlers.add([logManager = c.logManager] { logManager->requestShutdown(); });
    // The metrics manager calls this function to obtain the value, possibly after the log manager
    // is gone. It holds a weak pointer so that the metric does not keep the log manager alive, and
    // reads 0 once the object no longer exists.
    base::SingletonManagerRegistry::instance<fastmetrics::IManager>()->registerPullMetric(
        "streamlog.messages.lost",
        std::function<uint64_t()>([weak = std::weak_ptr(c.logManager)]() -> uint64_t
                                  {
                                      const auto logManager = weak.lock();
                                      return logManager ? logManager->lostMessages() : 0;
                                  }));
    LOG_INFO("Stream logger initialized");
}

// The builder over everything an asset reads, its outputs checked, and the content service over it.
void createBuilder(const conf::Conf& options, Components& c)
{
    // Needs the results of createStores, createParsing and createLogManager in the components, and
    // the indexer connector when event processing is on.
    c.definitionsBuilder = std::make_shared<defs::DefinitionsBuilder>();
    c.allowedFields = loadAllowedFields(*c.store);

    builder::BuilderDeps deps;
    deps.logpar = c.logpar;
    deps.kvdbManager = c.kvdbManager;
    deps.iocManager = c.iocManager;
    deps.geoManager = c.geoManager;
    deps.logManager = c.logManager;
    deps.rotationConfig = eventsRotation(options);
    // An empty pointer when event processing is off; the builder is created in both modes.
    deps.indexerConnector = c.indexerConnector;
    c.builder = std::make_shared<builder::Builder>(
        c.cmStore, c.schema, c.definitionsBuilder, c.allowedFields, deps, c.store);
    LOG_INFO("Builder initialized");
    // Checked before the content service and the orchestrator exist, so an output that cannot be
    // built stops the start before any route runs.
    requireBuildableOutputs(options, *c.builder);

    // Shares the content store and the builder with the rest of the engine. It does not know the
    // routes yet: createComponents gives it the namespace users once the orchestrator exists.
    c.crud = std::make_shared<cm::crud::CrudService>(c.cmStore, c.builder);
    LOG_INFO("Content Manager CRUD Service initialized");
}

// Settings published in the indexer, and the raw-event indexer that one of them switches.
void createRemoteSettings(const conf::Conf& options, Components& c, StackExecutor& exitHandlers)
{
    // Called only with event processing on, because both objects made here take the indexer
    // connector. It must come before startOrchestrator, which copies the raw-event indexer into
    // its settings.
    c.confRemote = std::make_shared<confremote::ConfRemoteManager>(
        c.indexerConnector,
        c.store,
        options.get<uint64_t>("verdictd.remote_conf_indexer_connector_max_retries"),
        options.get<uint64_t>("verdictd.remote_conf_indexer_connector_retry_interval"));
    exitHandlers.add([confRemote = c.confRemote] { confRemote->requestShutdown(); });
    c.rawEventIndexer = std::make_shared<raweventindexer::RawEventIndexer>(c.indexerConnector, kRawEventsIndex);
    LOG_INFO("Raw Event Indexer initialized");
    // The callback owns the raw-event indexer, so the indexer lives as long as the callback is
    // kept. The default is JSON text parsed to the boolean false, not a string.
    const auto applied = c.confRemote->registerSetting(
        kIndexRawEventsSetting,
        [indexer = c.rawEventIndexer](const json::Json& value) { indexer->applyIndexRawEventsSetting(value); },
        json::Json("false"));
    // The value that registration returns is applied by hand, so that the raw-event indexer has
    // its setting before the orchestrator starts to use it.
    c.rawEventIndexer->applyIndexRawEventsSetting(applied);
}

// Content and IOC synchronisation from the indexer, and the report of the routes' state.
void createSyncs(const conf::Conf& options, Components& c, StackExecutor& exitHandlers)
{
    // Needs the content service and a started orchestrator, which is why createComponents calls
    // this function after startOrchestrator and not with the other remote settings.
    c.cmSync = std::make_shared<cm::sync::CMSync>(
        c.indexerConnector,
        c.crud,
        c.store,
        c.orchestrator,
        options.get<uint64_t>("verdictd.cmsync_indexer_connector_max_retries"),
        options.get<uint64_t>("verdictd.cmsync_indexer_connector_retry_interval"));
    LOG_INFO("Content Manager Sync Service initialized");
    exitHandlers.add([cmSync = c.cmSync] { cmSync->requestShutdown(); });

    // The reporter gets functions rather than values, so it sees the routes as they are when it
    // asks. Both functions own the orchestrator and keep it alive as long as the reporter holds
    // them.
    c.routeStatusReporter = std::make_shared<cm::sync::RouteStatusReporter>(
        [router = c.orchestrator] { return hasEnabledRoute(*router); },
        c.firstStart,
        [router = c.orchestrator] { return unbuiltRoutes(*router); });
    exitHandlers.add([reporter = c.routeStatusReporter] { reporter->requestShutdown(); });

    c.iocSync = std::make_shared<ioc::sync::IocSync>(
        c.indexerConnector,
        c.iocManager,
        c.store,
        options.get<uint64_t>("verdictd.ioc_indexer_connector_max_retries"),
        options.get<uint64_t>("verdictd.ioc_indexer_connector_retry_interval"),
        options.get<uint64_t>("verdictd.ioc_indexer_connector_sync_batch_size"));
    LOG_INFO("IOC Sync Service initialized");
    // Pushed last of the three here, so at shutdown the IOC sync is asked to stop first, then the
    // reporter, then the content sync, and all of them before the orchestrator they were created
    // after.
    exitHandlers.add([iocSync = c.iocSync] { iocSync->requestShutdown(); });
    // Scheduled after the exit handler is pushed, so that a task that is already running has a way
    // to be told to stop.
    scheduleIocSync(options, *c.scheduler, c.iocSync);
}
} // namespace

// The helpers fill one Components object in turn and read what earlier ones put there, so their
// order is a chain of dependencies. With event processing on, shutdown runs the other way: dumper,
// geo manager, IOC sync, status reporter, content sync, the log manager's write retries,
// orchestrator, remote settings, log manager, connector request, connector shutdown and last the
// scheduler. A component inserted here takes its place in both orders.
Components createComponents(const conf::Conf& options,
                            StackExecutor& exitHandlers,
                            bool standalone,
                            const std::string& startTime)
{
    Components c;
    createStores(options, startTime, c);

    // Must precede the indexer connector and the log manager, which both fetch this instance from
    // the registry to register their metrics.
    base::PtrSingleton<fastmetrics::IManager, fastmetrics::Manager>::registerInstance();
    LOG_INFO("Fast metrics initialized");

    createParsing(options, c);

    c.scheduler = std::make_shared<scheduler::Scheduler>(kSchedulerThreads);
    LOG_INFO("Scheduler initialized");
    // The first handler pushed here, so it runs after all the others: components that own
    // scheduled tasks are told to stop before the scheduler is.
    exitHandlers.add([scheduler = c.scheduler] { scheduler->stop(); });

    // Decides which members stay empty: the connector, remote settings, raw-event indexer, syncs,
    // status reporter and dumper. Code that uses one of them must check this flag or the pointer.
    c.eventProcessing = options.get<bool>("verdictd.server_enable_event_processing");
    if (c.eventProcessing)
    {
        c.indexerConnector = createIndexerConnector(options, exitHandlers, standalone);
    }
    else
    {
        LOG_INFO("Indexer Connector DISABLED - events will not be indexed");
    }
    createLogManager(c, exitHandlers);
    createBuilder(options, c);
    if (c.eventProcessing)
    {
        createRemoteSettings(options, c, exitHandlers);
    }

    // Created before the orchestrator, which takes both the production and the tester queue in its
    // settings.
    c.queues = createEventQueues(options);
    c.orchestrator = startOrchestrator(options, c, exitHandlers);
    // Set afterwards because each side needs the other: the orchestrator needs the builder, made
    // together with the content service, while the service needs the orchestrator to name a
    // namespace's users.
    c.crud->setNamespaceUsers(namespaceUsers(c.orchestrator));

    if (c.eventProcessing)
    {
        createSyncs(options, c, exitHandlers);
    }

    // Pushed after the syncs' handlers, so the geo manager is asked to stop before them.
    exitHandlers.add([geoManager = c.geoManager] { geoManager->requestShutdown(); });
    scheduleGeoSync(options, *c.scheduler, c.geoManager);

    if (c.eventProcessing)
    {
        c.dumper = std::make_shared<dumper::Dumper>(
            c.logManager, dumperRotation(options), options.get<bool>("verdictd.dumper_enabled"));
        LOG_INFO("Dumper Events initialized");
        // No dump is written once the writer is dropped.
        exitHandlers.add([dumper = c.dumper] { dumper->deactivate(); });
        // The remote settings object exists only in this branch. Its periodic sync is scheduled
        // last, when the raw-event indexer already has its first value.
        scheduleRemoteConfSync(options, *c.scheduler, c.confRemote);
    }
    return c;
}

// Builds the same text as a start that is not standalone, so the "indexer" section is read and the
// engine's tunables are laid over it. A failure to read the settings is reported in the same way
// as a refusal by the connector's own check.
void checkIndexerConnector(const conf::Conf& options)
{
    try
    {
        kiconnector::KIndexerConnector::checkConfig(indexerConnectorConfig(options, false));
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format(kConnectorFailed, e.what()));
    }
}

std::optional<std::string> buildOutputs(const conf::Conf& options, const builder::Builder& builder)
{
    // The callback reports a refused document by throwing, as it has no result to return; the
    // validation error's message becomes the exception's text. It captures the builder by
    // reference and must not be kept beyond this call.
    return cm::store::loadOutputsFromDirectory(options.get<std::string>("verdictd.output_path"),
                                               [&builder](const json::Json& document)
                                               {
                                                   if (const auto error = builder.validateAssetShallow(document))
                                                   {
                                                       throw std::runtime_error(error->message);
                                                   }
                                               });
}

// Uses the start's own loaders, so it fails where they do: a missing schema document only warns,
// while missing logpar overrides throw. The connector in the dependencies stays empty, and no exit
// handlers are pushed for what is created here.
std::shared_ptr<builder::Builder> createCheckBuilder(const conf::Conf& options)
{
    auto store = std::make_shared<store::Store>(
        std::make_shared<store::drivers::FileDriver>(options.get<std::string>("verdictd.store_path")));
    auto schema = loadSchema(*store);
    builder::BuilderDeps deps;
    deps.logpar = createLogpar(*store, schema);
    deps.kvdbManager = std::make_shared<kvdbstore::KVDBManager>();
    // The IOC databases are the running engine's: the test opens none.
    deps.iocManager = std::make_shared<AbsentIocDatabases>();
    deps.geoManager = std::make_shared<geo::Manager>(store, std::make_shared<geo::Downloader>(0));
    // The builder refuses to build without a log manager, and that one needs a scheduler, so the
    // test gives it one of its own with a single thread.
    deps.logManager = std::make_shared<streamlog::LogManager>(store, std::make_shared<scheduler::Scheduler>(1));
    // The same rotation settings as the start's builder gets, taken from the same options.
    deps.rotationConfig = eventsRotation(options);
    auto cmStore = std::make_shared<cm::store::CMStore>(options.get<std::string>("verdictd.cm_ruleset_path"),
                                                        options.get<std::string>("verdictd.output_path"));
    return std::make_shared<builder::Builder>(
        cmStore, schema, std::make_shared<defs::DefinitionsBuilder>(), loadAllowedFields(*store), deps, store);
}
} // namespace verdictd
