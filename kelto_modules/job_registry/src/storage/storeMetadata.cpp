// The store's metadata: one value read and one upserted by key, each in its scope.
#include <job_registry/sqliteTaskStore.hpp>

#include <sqlite3.h>

#include "storeScopes.hpp"

namespace job_registry::storage
{

// Reads and upserts single metadata values by key under the store mutex. A missing key gives an
// empty optional, which differs from a stored empty text. A write joins the current batch and may
// wait for the commit window, yet reads on this same connection see it at once.
std::optional<std::string> SqliteTaskStore::getMetadata(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    const ReadScope scope(*m_session);
    auto& select = m_session->stmt(Stmt::SelectMetadata);
    select.bind(1, std::string_view(key));
    std::optional<std::string> value;
    if (select.step() == SQLITE_ROW)
    {
        value = select.value<std::string>(0);
    }
    return value;
}

void SqliteTaskStore::setMetadata(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    WriteScope scope(*this);
    auto& upsert = m_session->stmt(Stmt::UpsertMetadata);
    upsert.bind(1, std::string_view(key));
    upsert.bind(2, std::string_view(value));
    upsert.step();
    scope.commit(CommitRule::Windowed);
}

} // namespace job_registry::storage
