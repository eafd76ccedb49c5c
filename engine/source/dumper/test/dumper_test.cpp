// Tests of the raw event dumper with a mock log manager and a real one: inactive dumps, empty
// texts, activation and the files of the dump channel.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dumper/dumper.hpp>
#include <scheduler/scheduler.hpp>
#include <streamlog/logManager.hpp>

using namespace std::chrono_literals;
using ::testing::_;
using ::testing::Return;

namespace
{
// The mocked tests hand one mock writer out through a mock manager and count calls, while the last
// test runs a real LogManager and reads its file back. The mock writer funnels its call operator,
// tryWrite and appendWritten into the one mocked write, so an expectation holds whichever entry
// the dumper uses. Expectations on the manager come before the dumper is built or activated,
// because that is when the writer is fetched.
class MockWriter : public streamlog::WriterEvent
{
public:
    MOCK_METHOD(bool, write, (const std::string&));
    bool operator()(std::string&& message) override { return write(message); }
    bool tryWrite(std::string&& message) override { return write(message); }
    bool appendWritten(const std::function<void(std::string&)>& make) override
    {
        made.clear();
        make(made);
        return write(made);
    }

private:
    std::string made;
};

class MockLogManager : public streamlog::ILogManager
{
public:
    MOCK_METHOD(std::shared_ptr<streamlog::WriterEvent>,
                ensureAndGetWriter,
                (const std::string&, const streamlog::RotationConfig&, std::string_view),
                (override));
};

class DumperTest : public ::testing::Test
{
protected:
    // The dumper holds only a weak pointer, so the fixture is the manager's owner and resetting
    // this pointer destroys it.
    std::shared_ptr<MockLogManager> manager = std::make_shared<MockLogManager>();
    std::shared_ptr<MockWriter> writer = std::make_shared<MockWriter>();
};
} // namespace

TEST_F(DumperTest, InactiveDumpsWriteNothing)
{
    EXPECT_CALL(*manager, ensureAndGetWriter(_, _, _)).Times(0);
    dumper::Dumper dumper(manager, {}, false);
    EXPECT_FALSE(dumper.isActive());
    dumper.dump(std::string("event"));
    dumper.dump("event");
    dumper.dump(std::string_view("event"));
}

TEST_F(DumperTest, EmptinessRulesOfEachForm)
{
    EXPECT_CALL(*manager, ensureAndGetWriter("event-dumps", _, std::string_view("log"))).WillOnce(Return(writer));
    dumper::Dumper dumper(manager, {}, true);
    // Of the four empty inputs below only the std::string one gets through to the writer.
    EXPECT_CALL(*writer, write("")).Times(1);
    // One write per overload. The false return plays a refused message, which dump has to swallow.
    EXPECT_CALL(*writer, write("a\nb")).Times(3).WillRepeatedly(Return(false));
    dumper.dump(std::string());
    dumper.dump(static_cast<const char*>(nullptr));
    dumper.dump("");
    dumper.dump(std::string_view());
    dumper.dump(std::string("a\nb"));
    dumper.dump("a\nb");
    // The view covers three of the four characters, so a write that ran to the terminator would
    // show up as an extra c.
    dumper.dump(std::string_view("a\nbc", 3));
}

TEST_F(DumperTest, ActivationFetchesTheWriterOnce)
{
    // Two fetches for three activations: the second finds the writer still set, and the third
    // follows a deactivation that dropped it.
    EXPECT_CALL(*manager, ensureAndGetWriter(_, _, _)).Times(2).WillRepeatedly(Return(writer));
    dumper::Dumper dumper(manager, {}, false);
    dumper.activate();
    dumper.activate();
    EXPECT_TRUE(dumper.isActive());
    dumper.deactivate();
    dumper.deactivate();
    EXPECT_FALSE(dumper.isActive());
    dumper.activate();

    // Without the manager an active dumper keeps its writer; an inactive one cannot start.
    manager.reset();
    EXPECT_CALL(*writer, write("kept")).WillOnce(Return(true));
    dumper.dump("kept");
    // Needed before the next activation: an active dumper returns early without asking for the
    // manager, so nothing would be thrown.
    dumper.deactivate();
    try
    {
        dumper.activate();
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Logger for dumper is not available");
    }
    EXPECT_FALSE(dumper.isActive());
}

TEST_F(DumperTest, GoneManagerAtConstruction)
{
    std::weak_ptr<streamlog::ILogManager> gone;
    EXPECT_THROW(dumper::Dumper(gone, {}, false), std::runtime_error);
}

TEST(DumperChannel, ActivatingWritesTheDumpChannel)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const auto root = std::filesystem::temp_directory_path() / ("dumper-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    {
        auto scheduler = std::make_shared<scheduler::Scheduler>(2);
        // The fixed clock reads 2025-03-03 10:00 UTC, which gives the 2025, Mar and 03 of the path
        // read below.
        auto manager = std::make_shared<streamlog::LogManager>(
            nullptr, scheduler, [] { return std::chrono::system_clock::time_point(1740996000s); });
        streamlog::RotationConfig config;
        config.basePath = root;
        config.pattern = "${YYYY}/${MMM}/kelto-${name}-${DD}";
        config.bufferSize = 8192;
        dumper::Dumper dumper(manager, config, false);
        dumper.dump("before");
        dumper.activate();
        dumper.dump(std::string_view("header\nevent"));
        dumper.deactivate(); // the last writer goes: its lines reach the file

        std::ifstream in(root / "event-dumps" / "2025" / "Mar" / "kelto-event-dumps-03.log");
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), "header\nevent\n");
    }
    // The scope above has ended, so the dumper, manager and scheduler are gone before their
    // directory is removed.
    std::filesystem::remove_all(root);
}
