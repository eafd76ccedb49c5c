// Tests of the start record: first and later starts, invalid and unreadable documents,
// failed writes and a missing store.
#include <store/startStatus.hpp>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <testutils/logCapture.hpp>
#include <testutils/tempDir.hpp>
#include <store/fileDriver/fileDriver.hpp>
#include <store/store.hpp>

#include "storeMocks.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Return;

namespace
{
// Runs the start record over a real store and file driver in a temporary directory, and over a
// strict mock where a write has to fail. Each start is judged by its result, its captured log and
// the exact stored JSON text, so member order counts too. The logging environment is registered
// before main runs the tests, and GoogleTest owns and deletes it.
const auto* const g_logging = ::testing::AddGlobalTestEnvironment(new testutils::StderrLogging);

const base::Name STATUS {"engine/status/0"};

class StartStatusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_store = std::make_shared<store::Store>(std::make_shared<store::drivers::FileDriver>(m_root));
    }

    std::string stored() const
    {
        // A failed read gives the error's message in place of the JSON, so a comparison that fails
        // shows why.
        const auto read = m_store->readDoc(STATUS);
        return std::holds_alternative<json::Json>(read) ? std::get<json::Json>(read).str()
                                                        : std::get<base::Error>(read).message;
    }

    // Runs one start and answers (result, captured log).
    std::pair<bool, std::string> start(std::string_view now)
    {
        ::testing::internal::CaptureStderr();
        const bool first = store::utils::updateStartStatus(m_store, now);
        return {first, ::testing::internal::GetCapturedStderr()};
    }

    // Declaration order matters: the root path is built from the directory, and the store is
    // destroyed before the directory object.
    const testutils::TempDir m_dir {"kelto-store"};
    const fs::path m_root {m_dir.path()};
    std::shared_ptr<store::IStore> m_store;
};

TEST_F(StartStatusTest, FirstAndLaterStarts)
{
    const auto [first, firstLog] = start("2024-01-01T00:00:00Z");
    EXPECT_TRUE(first);
    EXPECT_EQ(stored(), R"({"first_start":"2024-01-01T00:00:00Z","last_start":"2024-01-01T00:00:00Z"})");
    EXPECT_THAT(firstLog, ::testing::Not(HasSubstr("[Store]")));

    // The document now exists with a non-empty first_start, so only last_start moves.
    const auto [second, secondLog] = start("2024-02-02T00:00:00Z");
    EXPECT_FALSE(second);
    EXPECT_EQ(stored(), R"({"first_start":"2024-01-01T00:00:00Z","last_start":"2024-02-02T00:00:00Z"})");
    EXPECT_THAT(secondLog, ::testing::Not(HasSubstr("[Store]")));

    // Members of a valid document are kept in place.
    ASSERT_EQ(m_store->updateDoc(STATUS, json::Json(R"({"last_start":"x","first_start":"T0","extra":[1]})")),
              std::nullopt);
    // "T0" passes because the check asks for a non-empty string, not a date; both the extra member
    // and the order survive.
    EXPECT_FALSE(start("T3").first);
    EXPECT_EQ(stored(), R"({"last_start":"T3","first_start":"T0","extra":[1]})");
}

TEST_F(StartStatusTest, InvalidDocumentIsRecreated)
{
    // Each document fails the check in its own way: key missing, empty string, number instead of
    // string, array, bare string.
    for (const char* doc : {R"({"last_start":"T0","extra":1})",
                            R"({"first_start":""})",
                            R"({"first_start":5})",
                            R"(["first_start"])",
                            R"("T0")"})
    {
        // Upsert, because the first round finds no document and later rounds replace the one the
        // round before left.
        ASSERT_EQ(m_store->upsertDoc(STATUS, json::Json(doc)), std::nullopt);
        const auto [first, log] = start("T9");
        EXPECT_FALSE(first) << doc;
        EXPECT_EQ(stored(), R"({"first_start":"T9","last_start":"T9"})") << doc;
        EXPECT_THAT(log, HasSubstr("[Store] Invalid start status document 'engine/status/0'. Recreating it")) << doc;
    }
}

TEST_F(StartStatusTest, UnreadableDocumentIsRecreated)
{
    ASSERT_EQ(m_store->createDoc(STATUS, json::Json("{}")), std::nullopt);
    // Cuts the JSON behind the driver's back, so exists still answers true while readDoc fails.
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the start reads it.
    std::ofstream(m_root / "engine/status/0", std::ios::trunc) << "{\"first_start\":";

    const auto [first, log] = start("T9");
    EXPECT_FALSE(first);
    EXPECT_EQ(stored(), R"({"first_start":"T9","last_start":"T9"})");
    EXPECT_THAT(log,
                HasSubstr("[Store] Failed to read start status document 'engine/status/0': File '"
                          + (m_root / "engine/status/0").string() + "' could not be parsed: "));
    EXPECT_THAT(log, HasSubstr(". Recreating it"));
}

using MockStore = MockDocuments<store::IStore>;

TEST(StartStatusFailureTest, FailedWriteAndMissingStoreGiveFalse)
{
    // Strict: a readDoc call would fail the test, which shows that an absent document is not read.
    auto store = std::make_shared<::testing::StrictMock<MockStore>>();
    EXPECT_CALL(*store, exists(STATUS)).WillOnce(Return(false));
    EXPECT_CALL(*store, upsertDoc(STATUS, ::testing::_)).WillOnce(Return(base::Error {"disk full"}));

    ::testing::internal::CaptureStderr();
    // With exists false the result would be true, but the failed write returns first.
    EXPECT_FALSE(store::utils::updateStartStatus(store, "T1")) << "even on a first start";
    // Returns before any store call, so the mock needs no further expectations.
    EXPECT_FALSE(store::utils::updateStartStatus(nullptr, "T1"));
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("[Store] Failed to persist start status document 'engine/status/0': disk full"));
    EXPECT_THAT(log,
                HasSubstr("[Store] Cannot update start status document 'engine/status/0': Store is unavailable"));
}
} // namespace
