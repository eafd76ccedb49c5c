// Forwards store operations to the driver; upsert is composed of its exists, update and create.
#include <store/store.hpp>

#include <stdexcept>
#include <utility>

namespace store
{
// Passes each call to the driver and returns its result or error as it comes. The constructor
// refuses a null driver, so the other methods use the pointer without a check. Upsert is the one
// operation that makes two driver calls.
Store::Store(std::shared_ptr<IDriver> driver)
    : m_driver(std::move(driver))
{
    // Tests the member, as the parameter is empty after the move.
    if (!m_driver)
    {
        throw std::runtime_error("Store driver cannot be null");
    }
}

std::optional<base::Error> Store::createDoc(const base::Name& name, const json::Json& content)
{
    return m_driver->createDoc(name, content);
}

std::variant<json::Json, base::Error> Store::readDoc(const base::Name& name) const
{
    return m_driver->readDoc(name);
}

std::optional<base::Error> Store::updateDoc(const base::Name& name, const json::Json& content)
{
    return m_driver->updateDoc(name, content);
}

std::optional<base::Error> Store::upsertDoc(const base::Name& name, const json::Json& content)
{
    // The driver's own upsertDoc is not called; an error of the second call is returned without
    // trying the other one.
    if (m_driver->exists(name))
    {
        return m_driver->updateDoc(name, content);
    }
    return m_driver->createDoc(name, content);
}

std::optional<base::Error> Store::deleteDoc(const base::Name& name)
{
    return m_driver->deleteDoc(name);
}

std::variant<std::vector<base::Name>, base::Error> Store::readCol(const base::Name& name) const
{
    return m_driver->readCol(name);
}

bool Store::exists(const base::Name& name) const
{
    return m_driver->exists(name);
}
} // namespace store
