// Tests of the document store over a mock driver: a null driver is refused, operations
// are forwarded and upsert is composed of exists, update and create.
#include <store/store.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storeMocks.hpp"

namespace
{
using ::testing::Return;
using ::testing::StrictMock;

using MockDriver = MockDocuments<store::IDriver>;

TEST(StoreTest, NullDriverIsRefused)
{
    try
    {
        store::Store store(nullptr);
        ADD_FAILURE() << "null driver accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Store driver cannot be null");
    }
}

TEST(StoreTest, UpsertComposesExistsUpdateAndCreate)
{
    auto driver = std::make_shared<StrictMock<MockDriver>>();
    store::Store store(driver);
    const base::Name name {"router/router/0"};
    const json::Json content {"[]"};

    EXPECT_CALL(*driver, exists(name)).WillOnce(Return(false)).WillOnce(Return(true));
    EXPECT_CALL(*driver, createDoc(name, ::testing::_)).WillOnce(Return(std::nullopt));
    EXPECT_CALL(*driver, updateDoc(name, ::testing::_)).WillOnce(Return(base::Error {"File 'x' does not exist"}));

    EXPECT_EQ(store.upsertDoc(name, content), std::nullopt);
    const auto error = store.upsertDoc(name, content);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "File 'x' does not exist") << "the driver's text, unchanged";
}
} // namespace
