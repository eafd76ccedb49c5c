// Helpers of the IOC sync tests: a mock indexer gateway, a failing store, a log capture
// and a sync over a real IOC database manager.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <base/logging/managerLog.hpp>
#include <iockvdb/ensureIocDatabases.hpp>
#include <iockvdb/kvdbManager.hpp>
#include <iocsync/iocSync.hpp>
#include <kiconnector/ikindexerConnector.hpp>

#include "kvdbFixture.hpp"

namespace iocsync::test
{
class MockGateway : public kiconnector::IKIndexerConnector
{
public:
    MOCK_METHOD(void, index, (std::string_view, std::string_view), (override));
    MOCK_METHOD(std::optional<kiconnector::PolicyResources>,
                getPolicy,
                (std::string_view, std::optional<std::string_view>),
                (override));
    MOCK_METHOD(std::optional<kiconnector::PolicyHashStatus>,
                getPolicyHashAndEnabled,
                (std::string_view, std::optional<std::string_view>),
                (override));
    MOCK_METHOD(bool, spaceExists, (std::string_view), (override));
    MOCK_METHOD(bool, iocDataIndexExists, (), (override));
    MOCK_METHOD((std::optional<std::map<std::string, std::string>>),
                getIocTypeHashes,
                (std::optional<std::string_view>),
                (override));
    MOCK_METHOD(std::optional<kiconnector::BatchCount>,
                streamIocsByType,
                (std::string_view, std::size_t, const IocCallback&, std::optional<std::string_view>),
                (override));
    MOCK_METHOD(bool, isConsumerReadyForSync, (std::string_view), (override));
    MOCK_METHOD(json::Json, getRemoteSettings, (), (override));
    MOCK_METHOD(uint64_t, getQueueSize, (), (const, override));
    MOCK_METHOD(uint64_t, getDroppedEvents, (), (const, override));
    MOCK_METHOD(uint64_t, getRequeuedEvents, (), (const, override));
};

// The IOC database tests' flaky store, also counting the synchroniser's state writes.
class FlakyStore : public ioc::kvdb::test::FlakyStore
{
public:
    using ioc::kvdb::test::FlakyStore::FlakyStore;

    std::optional<base::Error> upsertDoc(const base::Name& name, const json::Json& content) override
    {
        if (!failWrites && name.fullName() == "iocsync/status/0")
        {
            ++syncStateWrites;
            if (onSyncStateWrite)
            {
                onSyncStateWrite();
            }
        }
        return ioc::kvdb::test::FlakyStore::upsertDoc(name, content);
    }

    std::atomic<int> syncStateWrites {0};
    // Runs inside each write of the synchroniser's state, set before it starts.
    std::function<void()> onSyncStateWrite;
};

// Lines of the manager log, captured from its standard-error copy at debug level.
class LogCapture
{
public:
    LogCapture()
    {
        base::logging::ManagerLogConfig config;
        config.writePlain = false;
        config.writeJson = false;
        config.writeStderr = true;
        base::logging::ManagerLogDeps deps;
        deps.write = [this](int, const char* data, size_t size) -> ssize_t
        {
            std::lock_guard lock(m_mutex);
            m_text.append(data, size);
            return static_cast<ssize_t>(size);
        };
        base::logging::setManagerLogDeps(config, deps);
        base::logging::setDebugLevel(1);
    }

    ~LogCapture()
    {
        base::logging::setDebugLevel(0);
        base::logging::setManagerLogDeps({}, {});
    }

    // Forgets what was captured so far.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_text.clear();
    }

    std::string text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

using Documents = std::vector<std::pair<std::string, std::string>>;

// A synchroniser over real IOC databases and a real store in a scratch
// directory, reading from a gateway fake whose data the test sets; retry waits
// are recorded instead of slept.
class IocSyncTest : public ::testing::Test
{
protected:
    // Also called again by table tests for a fresh scratch directory and gateway, after TearDown.
    void SetUp() override
    {
        m_gateway = std::make_shared<::testing::NiceMock<MockGateway>>();
        m_hashes = std::map<std::string, std::string> {};
        m_documents.clear();
        m_slept = std::chrono::seconds(0);
        m_onSleep = nullptr;
        m_log.clear();
        std::string pattern = (std::filesystem::temp_directory_path() / "iocsync.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_scratch = pattern;
        m_store = std::make_shared<FlakyStore>(m_scratch / "store");
        m_manager = std::make_shared<ioc::kvdb::KVDBManager>(m_scratch / "kvdb", m_store);
        ioc::kvdb::ensureIocDatabases(m_manager, "");

        using ::testing::_;
        using ::testing::Invoke;
        using ::testing::Return;
        ON_CALL(*m_gateway, isConsumerReadyForSync(_)).WillByDefault(Return(true));
        ON_CALL(*m_gateway, iocDataIndexExists()).WillByDefault(Return(true));
        ON_CALL(*m_gateway, getIocTypeHashes(_)).WillByDefault(Invoke([this](auto) { return m_hashes; }));
        ON_CALL(*m_gateway, streamIocsByType(_, _, _, _))
            .WillByDefault(Invoke([this](std::string_view type, std::size_t, const auto& onIoc, auto)
                                  { return stream(type, onIoc); }));
    }

    void TearDown() override
    {
        m_sync.reset();
        m_manager.reset();
        m_gateway.reset();
        std::filesystem::remove_all(m_scratch);
    }

    // Starts a table case afresh.
    void restart()
    {
        TearDown();
        SetUp();
    }

    // Delivers the type's documents as the real gateway does: a document the
    // callback refuses is counted as failed and the stream goes on.
    std::optional<kiconnector::BatchCount> stream(std::string_view type,
                                                  const kiconnector::IKIndexerConnector::IocCallback& onIoc)
    {
        kiconnector::BatchCount count;
        for (const auto& [name, document] : m_documents[std::string(type)])
        {
            try
            {
                onIoc(name, document);
                ++count.processed;
            }
            catch (const std::exception&)
            {
                ++count.failed;
            }
        }
        return count;
    }

    // Over the gateway fake unless another gateway is given.
    ioc::sync::IocSync& makeSync(std::size_t attempts = 3,
                                 std::size_t interval = 5,
                                 std::shared_ptr<kiconnector::IKIndexerConnector> connector = nullptr)
    {
        ioc::sync::SyncClock clock;
        clock.now = [this] { return m_now; };
        clock.sleep = [this](std::chrono::seconds duration)
        {
            m_slept += duration;
            if (m_onSleep)
            {
                m_onSleep();
            }
        };
        m_sync = std::make_shared<ioc::sync::IocSync>(
            connector ? connector : m_gateway, m_manager, m_store, attempts, interval, 1000, clock);
        return *m_sync;
    }

    // Hashes for all six types, each "<type>-<generation>".
    void publishAll(int generation)
    {
        for (const auto* type : {"connection", "url_full", "url_domain", "hash_md5", "hash_sha1", "hash_sha256"})
        {
            m_hashes->insert_or_assign(type, std::string(type) + "-" + std::to_string(generation));
        }
    }

    ioc::sync::IocTypeStatus status(const std::string& type) const
    {
        for (const auto& element : m_sync->getSyncStatus())
        {
            if (element.iocType == type)
            {
                return element;
            }
        }
        ADD_FAILURE() << "no status for " << type;
        return {};
    }

    json::Json document(const std::string& name) const
    {
        auto read = m_store->readDoc(base::Name(name));
        return std::holds_alternative<json::Json>(read) ? std::get<json::Json>(read) : json::Json();
    }

    void writeDocument(const std::string& name, const std::string& text)
    {
        ASSERT_FALSE(m_store->upsertDoc(base::Name(name), json::Json(text.c_str())));
    }

    // Names the IOC database manager has registered, from its state document.
    std::vector<std::string> registeredDatabases() const
    {
        std::vector<std::string> names;
        for (const auto& entry : document("kvdb-ioc/status/0").getArray().value_or(std::vector<json::Json> {}))
        {
            names.push_back(entry.getString("/name").value_or(""));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string lookup(std::string_view db, std::string_view key) const
    {
        const auto value = m_manager->get(db, key);
        return value ? value->str() : "<absent>";
    }

    std::filesystem::path m_scratch;
    std::shared_ptr<FlakyStore> m_store;
    std::shared_ptr<ioc::kvdb::KVDBManager> m_manager;
    std::shared_ptr<::testing::NiceMock<MockGateway>> m_gateway;
    std::shared_ptr<ioc::sync::IocSync> m_sync;

    std::optional<std::map<std::string, std::string>> m_hashes {std::map<std::string, std::string> {}};
    std::map<std::string, Documents> m_documents;
    std::chrono::system_clock::time_point m_now {std::chrono::seconds(1'700'000'000)};
    std::chrono::seconds m_slept {0};
    std::function<void()> m_onSleep;
    LogCapture m_log;
};

// The six types' database names, sorted.
inline std::vector<std::string> typeDatabases()
{
    return {"ioc_connections", "ioc_hashes_md5", "ioc_hashes_sha1", "ioc_hashes_sha256", "ioc_urls_domain",
            "ioc_urls_full"};
}
} // namespace iocsync::test
