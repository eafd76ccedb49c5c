// Opens and drops the "event-dumps" channel writer on activation, and writes each dumped text
// through it under a shared lock; each form of text has its own emptiness rule.
#include <dumper/dumper.hpp>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace dumper
{
namespace
{
constexpr auto CHANNEL_NAME = "event-dumps";
constexpr auto FILE_EXTENSION = "log";
} // namespace

Dumper::Dumper(std::weak_ptr<streamlog::ILogManager> logManager, streamlog::RotationConfig config, bool active)
    : m_logManager(std::move(logManager))
    , m_config(std::move(config))
{
    if (m_logManager.expired())
    {
        throw std::runtime_error("Logger for dumper is not available");
    }
    if (active)
    {
        std::unique_lock lock(m_mutex);
        openWriter();
    }
}

Dumper::~Dumper()
{
    std::unique_lock lock(m_mutex);
    m_writer.reset();
}

// Caller holds the mutex exclusively.
void Dumper::openWriter()
{
    auto logManager = m_logManager.lock();
    if (!logManager)
    {
        throw std::runtime_error("Logger for dumper is not available");
    }
    m_writer = logManager->ensureAndGetWriter(CHANNEL_NAME, m_config, FILE_EXTENSION);
}

void Dumper::activate()
{
    std::unique_lock lock(m_mutex);
    if (!m_writer)
    {
        openWriter();
    }
}

void Dumper::deactivate()
{
    std::unique_lock lock(m_mutex);
    m_writer.reset();
}

bool Dumper::isActive() const
{
    std::shared_lock lock(m_mutex);
    return m_writer != nullptr;
}

void Dumper::write(std::string_view text)
{
    std::shared_lock lock(m_mutex);
    if (m_writer)
    {
        // A refused message (full queue) is dropped: dumps never fail, nor wait on the ingest path.
        m_writer->tryWrite(std::string(text));
    }
}

void Dumper::dump(const std::string& text)
{
    write(text);
}

void Dumper::dump(const char* text)
{
    if (text != nullptr && *text != '\0')
    {
        write(text);
    }
}

void Dumper::dump(std::string_view text)
{
    if (!text.empty())
    {
        write(text);
    }
}
} // namespace dumper
