// A mock of the store or its back end for the store tests: both declare the same operations.
#pragma once
#include <gmock/gmock.h>

#include <store/idriver.hpp>
#include <store/istore.hpp>

// A mock of either interface: both declare the same operations.
template<typename Interface>
class MockDocuments : public Interface
{
public:
    MOCK_METHOD(std::optional<base::Error>, createDoc, (const base::Name&, const json::Json&), (override));
    MOCK_METHOD((std::variant<json::Json, base::Error>), readDoc, (const base::Name&), (const, override));
    MOCK_METHOD(std::optional<base::Error>, updateDoc, (const base::Name&, const json::Json&), (override));
    MOCK_METHOD(std::optional<base::Error>, upsertDoc, (const base::Name&, const json::Json&), (override));
    MOCK_METHOD(std::optional<base::Error>, deleteDoc, (const base::Name&), (override));
    MOCK_METHOD((std::variant<std::vector<base::Name>, base::Error>), readCol, (const base::Name&), (const, override));
    MOCK_METHOD(bool, exists, (const base::Name&), (const, override));
};
