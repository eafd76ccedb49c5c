// The content API's HTTP handlers (namespaces, policies, resources, validation), for the
// engine's API server to mount over the CRUD service.
#pragma once
#include <cstdint>
#include <memory>

#include <httpsrv/handler.hpp>

namespace cm::crud
{
class ICrudService;
} // namespace cm::crud
namespace router
{
class ITesterAPI;
} // namespace router

// The content routes; every handler keeps the CRUD service only for the length of one request.
namespace api::cmcrud::handlers
{
// POST "/_internal/content/namespace/list".
httpsrv::Handler namespaceList(std::shared_ptr<cm::crud::ICrudService> crud);
// POST "/_internal/content/namespace/create".
httpsrv::Handler namespaceCreate(std::shared_ptr<cm::crud::ICrudService> crud);
// POST "/_internal/content/namespace/delete".
httpsrv::Handler namespaceDelete(std::shared_ptr<cm::crud::ICrudService> crud);
// POST "/_internal/content/namespace/import": a whole namespace from one JSON text.
httpsrv::Handler namespaceImport(std::shared_ptr<cm::crud::ICrudService> crud);
// POST "/_internal/content/policy/upsert".
httpsrv::Handler policyUpsert(std::shared_ptr<cm::crud::ICrudService> crud);
// POST "/_internal/content/policy/delete".
httpsrv::Handler policyDelete(std::shared_ptr<cm::crud::ICrudService> crud);

// POST "/content/validate/policy": imports the content into a temporary
// namespace and builds it in a temporary tester session; with load_in_tester
// the session stays under the space's name, replacing only a session the
// tester itself made.
httpsrv::Handler policyValidate(std::shared_ptr<cm::crud::ICrudService> crud,
                                const std::shared_ptr<::router::ITesterAPI>& tester);

// POST "/_internal/content/list".
httpsrv::Handler resourceList(std::shared_ptr<cm::crud::ICrudService> crud);
// POST "/_internal/content/get".
httpsrv::Handler resourceGet(std::shared_ptr<cm::crud::ICrudService> crud);
// POST "/_internal/content/upsert".
httpsrv::Handler resourceUpsert(std::shared_ptr<cm::crud::ICrudService> crud);
// POST "/_internal/content/delete".
httpsrv::Handler resourceDelete(std::shared_ptr<cm::crud::ICrudService> crud);
// POST "/content/validate/resource": bodies above the limits (in bytes; 0 or
// less switches a limit off) answer 413 before they are parsed.
httpsrv::Handler resourceValidate(std::shared_ptr<cm::crud::ICrudService> crud,
                                  std::int64_t resourceLimit,
                                  std::int64_t kvdbLimit);
} // namespace api::cmcrud::handlers
