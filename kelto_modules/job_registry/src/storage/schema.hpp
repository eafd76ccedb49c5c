// SCHEMA_SCRIPT, the tasks database's tables applied on every open.
#pragma once

namespace job_registry::storage
{

// Applied on every open; every statement is IF NOT EXISTS, so an existing database is left as it is.
extern const char* const SCHEMA_SCRIPT;

} // namespace job_registry::storage
