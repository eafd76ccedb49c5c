// The IOC HTTP handlers (queue an import from a file, report the import state) for the
// engine's API server.
#pragma once
#include <filesystem>
#include <memory>

#include <httpsrv/handler.hpp>

namespace ioc::kvdb
{
class IKVDBManager;
} // namespace ioc::kvdb
namespace scheduler
{
class IScheduler;
} // namespace scheduler
namespace store
{
class IStore;
} // namespace store

namespace api::ioccrud::handlers
{
// POST "/content/ioc/update": checks the request and queues one import of a
// regular file inside `inputDir` into the six IOC databases; one import at a
// time in the process.
httpsrv::Handler syncIoc(const std::shared_ptr<ioc::kvdb::IKVDBManager>& manager,
                         const std::shared_ptr<scheduler::IScheduler>& scheduler,
                         const std::shared_ptr<store::IStore>& store,
                         const std::filesystem::path& inputDir);

// GET "/content/ioc/state": the last import's hash and outcome, and whether one runs.
httpsrv::Handler getIocState(const std::shared_ptr<store::IStore>& store);
} // namespace api::ioccrud::handlers
