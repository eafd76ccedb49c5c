// The engine's components as start-up creates them, and their creation.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "eventQueues.hpp"

namespace conf
{
class Conf;
} // namespace conf
namespace store
{
class Store;
} // namespace store
namespace cm::store
{
class CMStore;
} // namespace cm::store
namespace kvdbstore
{
class KVDBManager;
} // namespace kvdbstore
namespace ioc::kvdb
{
class KVDBManager;
} // namespace ioc::kvdb
namespace ioc::sync
{
class IocSync;
} // namespace ioc::sync
namespace geo
{
class Manager;
} // namespace geo
namespace schemf
{
class Schema;
} // namespace schemf
namespace hlp::logpar
{
class Logpar;
} // namespace hlp::logpar
namespace scheduler
{
class Scheduler;
} // namespace scheduler
namespace kiconnector
{
class KIndexerConnector;
} // namespace kiconnector
namespace streamlog
{
class LogManager;
} // namespace streamlog
namespace defs
{
class DefinitionsBuilder;
} // namespace defs
namespace builder
{
class IAllowedFields;
class Builder;
} // namespace builder
namespace router
{
class Orchestrator;
} // namespace router
namespace confremote
{
class ConfRemoteManager;
} // namespace confremote
namespace raweventindexer
{
class RawEventIndexer;
} // namespace raweventindexer
namespace dumper
{
class Dumper;
} // namespace dumper
namespace cm::crud
{
class CrudService;
} // namespace cm::crud
namespace cm::sync
{
class CMSync;
class RouteStatusReporter;
} // namespace cm::sync

namespace verdictd
{
class StackExecutor;

// The engine's long-lived components; those that need event processing are
// empty when it is off.
struct Components
{
    bool firstStart {false};
    bool eventProcessing {false};
    std::shared_ptr<store::Store> store;
    std::shared_ptr<cm::store::CMStore> cmStore;
    std::shared_ptr<kvdbstore::KVDBManager> kvdbManager;
    std::shared_ptr<ioc::kvdb::KVDBManager> iocManager;
    std::shared_ptr<geo::Manager> geoManager;
    std::shared_ptr<schemf::Schema> schema;
    std::shared_ptr<hlp::logpar::Logpar> logpar;
    std::shared_ptr<scheduler::Scheduler> scheduler;
    std::shared_ptr<kiconnector::KIndexerConnector> indexerConnector;
    std::shared_ptr<streamlog::LogManager> logManager;
    std::shared_ptr<defs::DefinitionsBuilder> definitionsBuilder;
    std::shared_ptr<builder::IAllowedFields> allowedFields;
    std::shared_ptr<builder::Builder> builder;
    std::shared_ptr<cm::crud::CrudService> crud;
    std::shared_ptr<confremote::ConfRemoteManager> confRemote;
    std::shared_ptr<raweventindexer::RawEventIndexer> rawEventIndexer;
    EventQueues queues;
    std::shared_ptr<router::Orchestrator> orchestrator;
    std::shared_ptr<cm::sync::CMSync> cmSync;
    std::shared_ptr<cm::sync::RouteStatusReporter> routeStatusReporter;
    std::shared_ptr<ioc::sync::IocSync> iocSync;
    std::shared_ptr<dumper::Dumper> dumper;
};

// Creates the components in their fixed order, each followed by its exit
// handler; the first failure is thrown, leaving the handlers pushed so far.
// The scheduled tasks that belong beside a component are registered with it.
Components createComponents(const conf::Conf& options,
                            StackExecutor& exitHandlers,
                            bool standalone,
                            const std::string& startTime);

// The indexer connector's settings and the files they name, read as a start reads them, connecting to
// nothing; throws the text that would stop a start.
void checkIndexerConnector(const conf::Conf& options);

// Builds every file of the outputs root as a route's policy builds it; the
// first it cannot build, with the file and why, as text.
std::optional<std::string> buildOutputs(const conf::Conf& options, const builder::Builder& builder);

// The builder of the configuration test: the start's schema, parsers and
// allowed fields from the store, without an indexer.
std::shared_ptr<builder::Builder> createCheckBuilder(const conf::Conf& options);
} // namespace verdictd
