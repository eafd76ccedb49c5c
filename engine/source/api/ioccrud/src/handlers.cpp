// The IOC routes: the update request's checks and the queued import, and the state read.
#include <api/ioccrud/handlers.hpp>

#include <variant>

#include <httplib.h>

#include <api/proto/request.hpp>
#include <base/logging.hpp>
#include <base/utils/random.hpp>
#include <ioc.pb.h>
#include <scheduler/ischeduler.hpp>

#include "importTask.hpp"
#include "inputFile.hpp"
#include "iocStatus.hpp"

namespace api::ioccrud::handlers
{
namespace
{
namespace eng = com::kelto::api::engine;
namespace proto = com::kelto::api::engine::ioc;
using Resp = eng::GenericStatus_Response;

// Success can carry a message: the error field then serves as a notice beside the OK status, as in
// the "already up to date" answer.
httplib::Response okWith(const std::string& error)
{
    Resp resp;
    resp.set_status(eng::OK);
    if (!error.empty())
    {
        resp.set_error(error);
    }
    return okResponse(resp);
}
} // namespace

httpsrv::Handler syncIoc(const std::shared_ptr<ioc::kvdb::IKVDBManager>& manager,
                         const std::shared_ptr<scheduler::IScheduler>& scheduler,
                         const std::shared_ptr<store::IStore>& store,
                         const std::filesystem::path& inputDir)
{
    // The handler outlives this call, so it copies the path and holds only weak references to the
    // three services.
    return [weakManager = std::weak_ptr(manager),
            weakScheduler = std::weak_ptr(scheduler),
            weakStore = std::weak_ptr(store),
            inputDir](const httplib::Request& request, httplib::Response& response)
    {
        // Only the manager is checked here. The store and the scheduler are locked further down,
        // each where it is first needed, and the queued task locks the manager again for itself.
        auto locked = lockHandlerAndParse<proto::UpdateIoc_Request, Resp>(request, weakManager);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& req = std::get<0>(locked).first;
        if (req.path().empty())
        {
            response = badRequestResponse<Resp>("Field /path cannot be empty");
            return;
        }
        if (req.hash().empty())
        {
            response = badRequestResponse<Resp>("Field /hash cannot be empty");
            return;
        }
        // Lets the caller learn of a bad path at once. The file is not opened here; the import
        // opens it when it runs, through openInsideInputDir.
        const auto file = resolveInputFile(inputDir, req.path());
        if (!file)
        {
            response =
                badRequestResponse<Resp>("Field /path must be a regular file inside " + inputDir.string());
            return;
        }
        auto store = weakStore.lock();
        if (!store)
        {
            response = serverErrorResponse<Resp>("Store is not available");
            return;
        }

        // Stays empty when there is no status document or no hash in it. The request's hash was
        // checked to be non-empty, so an empty stored value never matches and the import goes
        // ahead.
        std::string stored;
        const auto document = store->readDoc(iocStatusDocName());
        if (const auto* found = std::get_if<json::Json>(&document))
        {
            stored = found->getString("/hash").value_or("");
        }
        else
        {
            LOG_DEBUG("[{}] IOC status document does not exist, will be created on first sync", kTag);
            // A failure here is only logged, because the import does not depend on this document
            // being there.
            if (auto error = store->upsertDoc(iocStatusDocName(), json::Json(R"({"hash":""})")))
            {
                LOG_WARNING("[{}] Failed to create IOC status document: {}", kTag, error->message);
            }
        }
        if (req.hash() == stored)
        {
            LOG_DEBUG("[{}] IOC file hash matches stored hash ({}), skipping synchronization", kTag, req.hash());
            response = okWith("IOC data is already up to date");
            return;
        }

        bool idle = false;
        // Test and set happen in one atomic step, so of two simultaneous requests just one passes.
        // From here on, each exit that does not queue the task has to clear the flag itself.
        if (!iocSyncInProgress().compare_exchange_strong(idle, true))
        {
            response = badRequestResponse<Resp>("IOC synchronization already in progress");
            return;
        }
        auto tasks = weakScheduler.lock();
        if (!tasks)
        {
            iocSyncInProgress().store(false);
            response = serverErrorResponse<Resp>("Scheduler is not available");
            return;
        }
        scheduler::TaskConfig config;
        config.interval = 0;
        config.cpuPriority = 0;
        // The task runs independently of this request, so it takes copies of the path and hash and
        // weak references to the services.
        config.taskFunction = [weakManager, weakStore, inputDir, path = *file, hash = req.hash()]
        { runImport(weakManager, weakStore, inputDir, path, hash); };
        try
        {
            tasks->scheduleTask("ioc-sync-" + base::utils::randomHexDigits(8), std::move(config));
        }
        catch (const std::exception& e)
        {
            // No task was queued, so runImport will not clear the flag; left set, it would make
            // later updates fail with "already in progress".
            iocSyncInProgress().store(false);
            response = badRequestResponse<Resp>(std::string("Failed to schedule IOC sync task: ") + e.what());
            return;
        }
        // Means queued, not imported: the outcome of the import is read through getIocState.
        response = okWith("");
    };
}

httpsrv::Handler getIocState(const std::shared_ptr<store::IStore>& store)
{
    return [weakStore = std::weak_ptr(store)](const httplib::Request&, httplib::Response& response)
    {
        proto::GetIocState_Response resp;
        if (auto locked = weakStore.lock())
        {
            // The flag first: an import clears it after writing its outcome, so "not updating"
            // never comes with the outcome of the import before.
            resp.set_updating(iocSyncInProgress().load());
            const auto document = locked->readDoc(iocStatusDocName());
            // Before the first import there may be no document; hash and last error then stay
            // empty and the status is still OK.
            if (const auto* found = std::get_if<json::Json>(&document))
            {
                resp.set_hash(found->getString("/hash").value_or(""));
                resp.set_lasterror(found->getString("/lastError").value_or(""));
            }
            resp.set_status(eng::OK);
        }
        else
        {
            // This answer also goes out with HTTP status 200, so clients must look at the status
            // field in the body to notice it.
            resp.set_status(eng::ERROR);
            resp.set_lasterror("Store is not available");
        }
        auto printed = messageToJson(resp);
        if (auto* text = std::get_if<std::string>(&printed))
        {
            response.status = 200;
            response.set_content(*text, "application/json");
            return;
        }
        // Plain text, because producing the JSON is what failed.
        response.status = 500;
        response.set_content("Failed to serialize response", "text/plain");
    };
}
} // namespace api::ioccrud::handlers
