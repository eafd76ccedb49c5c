// A document store in memory whose writes can be made to fail, for the tests
// of components that keep state in the store.
#pragma once
#include <map>
#include <mutex>
#include <string>

#include <store/istore.hpp>

namespace testutils
{
// Documents in memory, for tests and benchmarks of components that keep state in the store.
class MemoryStore : public store::IStore
{
public:
    std::optional<base::Error> createDoc(const base::Name& name, const json::Json& content) override
    {
        return upsertDoc(name, content);
    }
    std::variant<json::Json, base::Error> readDoc(const base::Name& name) const override
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_docs.find(name.fullName());
        if (found == m_docs.end())
        {
            return base::Error {"Document does not exist"};
        }
        return found->second;
    }
    std::optional<base::Error> updateDoc(const base::Name& name, const json::Json& content) override
    {
        return upsertDoc(name, content);
    }
    std::optional<base::Error> upsertDoc(const base::Name& name, const json::Json& content) override
    {
        std::lock_guard lock(m_mutex);
        if (m_failWrites)
        {
            return base::Error {"disk full"};
        }
        m_docs.insert_or_assign(name.fullName(), content);
        return std::nullopt;
    }
    std::optional<base::Error> deleteDoc(const base::Name& name) override
    {
        std::lock_guard lock(m_mutex);
        m_docs.erase(name.fullName());
        return std::nullopt;
    }
    std::variant<std::vector<base::Name>, base::Error> readCol(const base::Name&) const override
    {
        return base::Error {"not supported"};
    }
    bool exists(const base::Name& name) const override
    {
        std::lock_guard lock(m_mutex);
        return m_docs.contains(name.fullName());
    }

    // Writes answer "disk full" while set.
    void failWrites(bool fail)
    {
        std::lock_guard lock(m_mutex);
        m_failWrites = fail;
    }

private:
    mutable std::mutex m_mutex;
    bool m_failWrites {false};
    std::map<std::string, json::Json> m_docs;
};
} // namespace testutils
