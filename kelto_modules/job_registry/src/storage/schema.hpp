#ifndef JOB_REGISTRY_STORAGE_SCHEMA_HPP
#define JOB_REGISTRY_STORAGE_SCHEMA_HPP

namespace job_registry::storage
{

// Applied on every open; every statement is IF NOT EXISTS, so an existing database is left as it is.
extern const char* const SCHEMA_SCRIPT;

} // namespace job_registry::storage

#endif // JOB_REGISTRY_STORAGE_SCHEMA_HPP
