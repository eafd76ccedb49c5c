// Starts the gateway tests' logging into a trace-level file and reads back what was written.
#include "logCapture.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <base/logging/control.hpp>

namespace kitest
{
namespace
{
const std::filesystem::path& logPath()
{
    // Built once on first use. The process id keeps test programs that run at the same time out of
    // each other's file.
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kiconnector-test-" + std::to_string(::getpid()) + ".log");
    return path;
}

class LoggingEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ::setenv("KELTO_ENGINE_STANDALONE", "true", 1);
        logging::LoggingConfig config;
        config.filePath = logPath().string();
        config.level = logging::Level::Trace;
        // LogCapture remembers a position in this file, so the file must keep growing in place;
        // rotation would make that position meaningless.
        config.rotationEnabled = false;
        config.truncate = true;
        logging::start(config);
    }

    void TearDown() override
    {
        // Logging is stopped before its file is removed. The error code overload keeps a failed
        // removal from throwing.
        logging::stop();
        std::error_code ignored;
        std::filesystem::remove(logPath(), ignored);
    }
};

// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership of
// the object, so it is not deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);

std::string readAll()
{
    std::ifstream in(logPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

LogCapture::LogCapture()
    : m_start(readAll().size())
{
}

std::string LogCapture::text() const
{
    const auto all = readAll();
    // The size check matters because substr throws when its start lies past the end.
    return m_start < all.size() ? all.substr(m_start) : std::string();
}

std::size_t LogCapture::count(std::string_view fragment) const
{
    const auto all = text();
    std::size_t found = 0;
    // Matches are counted without overlap. The fragment must not be empty, as its length is what
    // moves the search forward.
    for (auto at = all.find(fragment); at != std::string::npos; at = all.find(fragment, at + fragment.size()))
    {
        ++found;
    }
    return found;
}
} // namespace kitest
