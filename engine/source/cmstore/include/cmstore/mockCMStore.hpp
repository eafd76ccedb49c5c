// Mocks of the content store interfaces, for the tests of its users.
#pragma once
// Test doubles of the content store interfaces; include from tests only.
#include <gmock/gmock.h>

#include <cmstore/icmstore.hpp>

namespace cm::store
{
// Policy, Integration and KVDB declare no default constructor, so gmock has no value to return for
// those lookups until a test sets one with ON_CALL or EXPECT_CALL; such a call fails at run time,
// not at compile time. The same holds for the reference returned by getNamespaceId.
class MockICMStoreNSReader : public ICMStoreNSReader
{
public:
    MOCK_METHOD(const NamespaceId&, getNamespaceId, (), (const, override));
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // parameters.
    MOCK_METHOD((std::vector<std::tuple<std::string, std::string>>), getCollection, (ResourceType), (const, override));
    MOCK_METHOD((std::tuple<std::string, ResourceType>), resolveNameFromUUID, (const std::string&), (const, override));
    MOCK_METHOD(std::string, resolveUUIDFromName, (const std::string&, ResourceType), (const, override));
    MOCK_METHOD(bool, assetExistsByName, (const base::Name&), (const, override));
    MOCK_METHOD(bool, assetExistsByUUID, (const std::string&), (const, override));
    MOCK_METHOD(dataType::Policy, getPolicy, (), (const, override));
    MOCK_METHOD(dataType::Integration, getIntegrationByName, (const std::string&), (const, override));
    MOCK_METHOD(dataType::Integration, getIntegrationByUUID, (const std::string&), (const, override));
    MOCK_METHOD(dataType::KVDB, getKVDBByName, (const std::string&), (const, override));
    MOCK_METHOD(dataType::KVDB, getKVDBByUUID, (const std::string&), (const, override));
    MOCK_METHOD(json::Json, getAssetByName, (const base::Name&), (const, override));
    MOCK_METHOD(json::Json, getAssetByUUID, (const std::string&), (const, override));
    MOCK_METHOD(std::vector<json::Json>, getOutputsForSpace, (std::string_view), (const, override));
};

// Without set actions it acts like a store with no namespaces: existsNamespace gives false,
// getNamespaces an empty list and the lookups null pointers.
class MockICMStore : public ICMStore
{
public:
    MOCK_METHOD(std::shared_ptr<ICMStoreNSReader>, getNSReader, (const NamespaceId&), (const, override));
    MOCK_METHOD(std::shared_ptr<ICMstoreNS>, getNS, (const NamespaceId&), (const, override));
    MOCK_METHOD(std::shared_ptr<ICMstoreNS>, createNamespace, (const NamespaceId&), (override));
    // The mock does not run the fill by itself. A test of code inside a fill needs an action that
    // calls it with a view. Expectations tell the two overloads apart by their argument count.
    MOCK_METHOD(std::shared_ptr<ICMstoreNS>, createNamespace, (const NamespaceId&, const Fill&), (override));
    MOCK_METHOD(void, deleteNamespace, (const NamespaceId&), (override));
    MOCK_METHOD(void, renameNamespace, (const NamespaceId&, const NamespaceId&), (override));
    MOCK_METHOD(bool, existsNamespace, (const NamespaceId&), (const, override));
    MOCK_METHOD(std::vector<NamespaceId>, getNamespaces, (), (const, override));
};
} // namespace cm::store
