// Helpers of the IOC database tests: a file store whose writes can fail, a manager
// under a scratch root and its state document.
#pragma once
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <iockvdb/kvdbManager.hpp>
#include <store/fileDriver/fileDriver.hpp>
#include <store/store.hpp>
#include <testutils/logCapture.hpp>
#include <testutils/tempDir.hpp>

namespace ioc::kvdb::test
{
// The engine's document store on files, whose writes can be made to fail.
class FlakyStore : public store::Store
{
public:
    explicit FlakyStore(const std::filesystem::path& root)
        : store::Store(std::make_shared<store::drivers::FileDriver>(root, true))
    {
    }

    std::optional<base::Error> upsertDoc(const base::Name& name, const json::Json& content) override
    {
        if (failWrites)
        {
            return base::Error {"disk full"};
        }
        auto failure = store::Store::upsertDoc(name, content);
        if (!failure && afterWrite)
        {
            afterWrite(content);
        }
        return failure;
    }

    std::atomic<bool> failWrites {false};
    // Called with each document written; set before the manager's threads start.
    std::function<void(const json::Json&)> afterWrite;
};

// A scratch directory holding the databases' root and the store.
class KvdbTest : public testutils::LogCapture
{
protected:
    void SetUp() override
    {
        testutils::LogCapture::SetUp();
        m_store = std::make_shared<FlakyStore>(m_scratch / "store");
    }

    std::filesystem::path root() const { return m_scratch / "kvdb"; }
    std::shared_ptr<KVDBManager> makeManager() { return std::make_shared<KVDBManager>(root(), m_store); }

    json::Json stateDocument() const
    {
        auto read = m_store->readDoc(base::Name("kvdb-ioc/status/0"));
        return std::holds_alternative<json::Json>(read) ? std::get<json::Json>(read) : json::Json();
    }

    void writeStateDocument(const std::string& text)
    {
        ASSERT_FALSE(m_store->upsertDoc(base::Name("kvdb-ioc/status/0"), json::Json(text.c_str())));
    }

    // The instance directory the state lists for the name, or empty.
    std::string listedPath(const std::string& name) const
    {
        const auto entries = stateDocument().getArray();
        if (entries)
        {
            for (const auto& entry : *entries)
            {
                if (entry.getString("/name") == name)
                {
                    return entry.getString("/instance_path").value_or("");
                }
            }
        }
        return {};
    }

    const testutils::TempDir m_dir {"iockvdb"};
    const std::filesystem::path m_scratch {m_dir.path()};
    std::shared_ptr<FlakyStore> m_store;
};

// Runs the call and answers the message of the std::runtime_error it throws.
template<typename Call>
std::string thrownMessage(Call&& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "<nothing thrown>";
}
} // namespace ioc::kvdb::test
