// The policy validation route: imports into a temporary namespace, builds it in a tester
// session, optionally keeps it under the space's name, and always cleans up.
#include <api/cmcrud/handlers.hpp>

#include <mutex>
#include <optional>

#include <api/tester/logtestSession.hpp>
#include <api/proto/namedRequest.hpp>
#include <base/utils/random.hpp>
#include <crud.pb.h>
#include <router/iTesterAPI.hpp>

#include "contentRequest.hpp"

namespace api::cmcrud::handlers
{
namespace
{
namespace proto = com::kelto::api::engine::content;
using Generic = com::kelto::api::engine::GenericStatus_Response;
using cm::store::NamespaceId;
using ::router::ITesterAPI;

// Goes in front of the random digits when nothing is to be loaded. The result serves as session
// name and namespace id alike, so the prefix must keep to characters NamespaceId accepts; a hyphen
// is refused.
constexpr std::string_view VALIDATE_PREFIX = "tmp_policy_validate_";

// Loads, replacements and unloads of tester sessions never interleave.
std::mutex& testerLoadLock()
{
    // A function-local static gives all requests one mutex, and its first construction is
    // thread-safe by the language.
    static std::mutex lock;
    return lock;
}

// Removes, whatever way the request ends, the temporary session and namespace still flagged as its own.
struct TemporaryContent
{
    // Shared ownership keeps both services alive until the destructor's deletions are done, even
    // if their other owners let go during the request.
    std::shared_ptr<ITesterAPI> tester;
    std::shared_ptr<detail::Crud> crud;
    std::string name;
    // Built from the member `name`, not from the moved-from parameter, so it must stay declared
    // after `name`: members are initialised in declaration order.
    NamespaceId space;
    // True from a successful postTestEntry until the session is renamed to the space or deleted.
    bool ownsSession {false};
    bool ownsNamespace {false};

    TemporaryContent(std::shared_ptr<ITesterAPI> testerApi, std::shared_ptr<detail::Crud> service, std::string temporaryName)
        : tester(std::move(testerApi))
        , crud(std::move(service))
        , name(std::move(temporaryName))
        , space(name)
    {
    }
    // A copy would carry the same flags, and both destructors would delete the same content.
    TemporaryContent(const TemporaryContent&) = delete;
    TemporaryContent& operator=(const TemporaryContent&) = delete;

    // The answer is built by now: failures have no one to go to. The
    // namespace is still tried when the session's deletion throws.
    ~TemporaryContent()
    {
        // The session goes before the namespace because it was built on that namespace.
        if (ownsSession)
        {
            // Destructors are noexcept by default, so an exception leaving this one would end the
            // process.
            try
            {
                tester->deleteTestEntry(name);
            }
            catch (...)
            {
            }
        }
        if (ownsNamespace)
        {
            try
            {
                crud->deleteNamespace(space);
            }
            catch (...)
            {
            }
        }
    }
};

std::optional<std::string> deleteSession(ITesterAPI& tester, const std::string& name)
{
    // The tester reports failure through its return value; the text is wrapped here so that
    // callers handle sessions and namespaces alike, with nullopt meaning success.
    if (auto error = tester.deleteTestEntry(name))
    {
        return "Cleanup: failed deleting session '" + name + "': " + error->message;
    }
    return std::nullopt;
}

std::optional<std::string> deleteNamespace(detail::Crud& crud, const std::string& name)
{
    // The CRUD service reports failure by throwing, as does NamespaceId on a malformed name; both
    // become the text form deleteSession uses.
    try
    {
        crud.deleteNamespace(NamespaceId(name));
        return std::nullopt;
    }
    catch (const std::exception& e)
    {
        return "Cleanup: failed deleting namespace '" + name + "': " + e.what();
    }
}

std::string refusal(const std::string& space, const std::string& namespaceId)
{
    return "Refusing to replace space '" + space + "': its namespace '" + namespaceId
           + "' was not created by the tester";
}

// The session named after the space moves onto the new content; a previous
// tester-made one goes with its namespace. Returns the error text, if any.
std::optional<std::string> load(TemporaryContent& temp, const std::string& space)
{
    std::optional<std::string> oldNamespace;
    auto current = temp.tester->getTestEntry(space);
    // Any other alternative means there is no session to replace, so the rename below simply takes
    // a free name.
    if (auto* entry = std::get_if<::router::test::Entry>(&current))
    {
        // Checked before anything is changed. The flags are still set on this return, so the
        // destructor removes the new session and namespace while the foreign session stays as it
        // was.
        if (!api::tester::isTesterMade(*entry))
        {
            return refusal(space, entry->namespaceId.toStr());
        }
        oldNamespace = entry->namespaceId.toStr();
        // The old session has to release the space's name before the rename can take it.
        if (auto error = deleteSession(*temp.tester, space))
        {
            return error;
        }
    }
    if (auto error = temp.tester->renameTestEntry(temp.name, space))
    {
        return error->message;
    }
    // The session now answers to the space's name and its namespace is in use, so the destructor
    // must leave both. The namespace itself keeps its temporary name, which is why a later
    // replacement reads it from the entry.
    temp.ownsSession = false;
    temp.ownsNamespace = false;
    if (oldNamespace)
    {
        return deleteNamespace(*temp.crud, *oldNamespace);
    }
    return std::nullopt;
}

// The temporary content goes; with `unload` also a tester-made session named after the space.
std::optional<std::string> remove(TemporaryContent& temp, const std::string& space, bool unload)
{
    // False when the policy had no integrations, as no session was posted then.
    if (temp.ownsSession)
    {
        if (auto error = deleteSession(*temp.tester, temp.name))
        {
            return error;
        }
        temp.ownsSession = false;
    }
    // Cleared before the attempt, so a failed deletion is reported once and not tried again by the
    // destructor.
    temp.ownsNamespace = false;
    if (auto error = deleteNamespace(*temp.crud, temp.name))
    {
        return error;
    }
    if (!unload)
    {
        return std::nullopt;
    }
    auto current = temp.tester->getTestEntry(space);
    auto* entry = std::get_if<::router::test::Entry>(&current);
    if (!entry)
    {
        // Nothing is loaded under the space, so unloading counts as done.
        return std::nullopt;
    }
    if (!api::tester::isTesterMade(*entry))
    {
        return refusal(space, entry->namespaceId.toStr());
    }
    const auto oldNamespace = entry->namespaceId.toStr();
    if (auto error = deleteSession(*temp.tester, space))
    {
        deleteNamespace(*temp.crud, oldNamespace);
        return error;
    }
    return deleteNamespace(*temp.crud, oldNamespace);
}

// From the import on; the error text, if any.
std::optional<std::string>
validate(TemporaryContent& temp, const std::string& policyText, const std::string& space, bool loadInTester)
{
    // The import is forced, which admits a document whose assets name a parent that stands later
    // in it. `space` is passed as the origin, since the target namespace has a temporary name.
    const auto policy = temp.crud->importNamespace(temp.space, policyText, true, space).policy;
    // Set after the import has returned: if it throws, the destructor does not touch a namespace
    // of that name.
    temp.ownsNamespace = true;

    // Deferred, because a request that merely validates does not touch the space's session and
    // need not wait. Once taken, it is held until this function returns, covering lookup, deletion
    // and rename together.
    std::unique_lock<std::mutex> loading(testerLoadLock(), std::defer_lock);
    // Without integrations no session is built and the import alone decides the result. With
    // loading requested, a tester-made session of the space is also unloaded.
    if (policy.getIntegrations().empty())
    {
        if (loadInTester)
        {
            loading.lock();
        }
        return remove(temp, space, loadInTester);
    }

    ::router::test::EntryPost entry {temp.name, temp.space, std::string(api::tester::LOGTEST_DESCRIPTION), 0};
    if (auto error = temp.tester->postTestEntry(entry))
    {
        return error->message;
    }
    temp.ownsSession = true;
    if (!loadInTester)
    {
        return remove(temp, space, false);
    }
    // Taken after postTestEntry, so requests do not queue behind one another's builds.
    loading.lock();
    // A disabled policy has still been imported and built, so its errors were reported above; it
    // then unloads the space's session instead of replacing it.
    if (!policy.isEnabled())
    {
        return remove(temp, space, true);
    }
    return load(temp, space);
}
} // namespace

httpsrv::Handler policyValidate(std::shared_ptr<cm::crud::ICrudService> crud,
                                const std::shared_ptr<::router::ITesterAPI>& tester)
{
    // Weak captures let the registered route outlive the services without keeping them alive; they
    // are locked anew per request.
    return [weakCrud = std::weak_ptr(crud), weakTester = std::weak_ptr(tester)](const httplib::Request& request,
                                                                               httplib::Response& response)
    {
        auto locked = lockHandlerAndParse<proto::policyValidate_Request, Generic>(request, weakCrud);
        if (auto* finished = std::get_if<httplib::Response>(&locked))
        {
            response = std::move(*finished);
            return;
        }
        const auto& [req, service] = std::get<0>(locked);
        auto testerApi = weakTester.lock();
        if (!testerApi)
        {
            response = badRequestResponse<Generic>("Tester API is not available");
            return;
        }
        auto fullPolicy = jsonAtPointer(request, "/full_policy", "Missing full policy");
        if (auto* error = std::get_if<std::string>(&fullPolicy))
        {
            response = badRequestResponse<Generic>(*error);
            return;
        }
        const auto& content = std::get<json::Json>(fullPolicy);
        if (content.isEmpty())
        {
            response = badRequestResponse<Generic>("Missing full policy");
            return;
        }
        if (req.space().empty())
        {
            response = badRequestResponse<Generic>("Field /space cannot be empty");
            return;
        }

        const auto name = std::string(req.load_in_tester() ? api::tester::LOGTEST_PREFIX : VALIDATE_PREFIX)
                          + base::utils::randomHexDigits(api::tester::LOGTEST_DIGITS);
        // Declared outside the try block so that it is destroyed after `response` is set,
        // whichever way validate ended.
        TemporaryContent temp(testerApi, service, name);
        std::optional<std::string> error;
        try
        {
            // Failures arrive as returned text or as exceptions, such as those of the import; both
            // end in `error` and give the same 400.
            error = validate(temp, content.str(), req.space(), req.load_in_tester());
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        response = error ? badRequestResponse<Generic>(*error) : genericStatusResponse(std::nullopt);
    };
}
} // namespace api::cmcrud::handlers
