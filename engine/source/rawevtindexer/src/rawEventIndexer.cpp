// Forwards raw event texts to the indexer gateway while enabled, and applies
// the "index_raw_events" setting.
#include <rawevtindexer/rawEventIndexer.hpp>

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

namespace raweventindexer
{
// Each form of index() checks the switch and its own rule for empty text, then calls forward(),
// which borrows the gateway for that call. The switch starts off. Once the gateway is gone texts
// are dropped without an error, even while isEnabled() is true.
RawEventIndexer::RawEventIndexer(std::weak_ptr<kiconnector::IKIndexerConnector> connector, std::string_view indexName)
    : m_connector(std::move(connector))
    , m_indexName(indexName)
{
    // Tests the member, as the parameter has been moved from.
    if (m_connector.expired())
    {
        throw std::runtime_error("Indexer connector is not available");
    }
}

// The gateway is held only for the call, so shutdown can still destroy it.
void RawEventIndexer::forward(std::string_view text)
{
    if (const auto connector = m_connector.lock())
    {
        connector->index(m_indexName, text);
    }
}

void RawEventIndexer::index(const std::string& text)
{
    // Relaxed is enough, since the flag guards no other data.
    if (m_enabled.load(std::memory_order_relaxed))
    {
        forward(text);
    }
}

void RawEventIndexer::index(const char* text)
{
    // The null test must come before the first character is read.
    if (text != nullptr && *text != '\0' && m_enabled.load(std::memory_order_relaxed))
    {
        forward(std::string_view(text, std::strlen(text)));
    }
}

void RawEventIndexer::index(std::string_view text)
{
    if (!text.empty() && m_enabled.load(std::memory_order_relaxed))
    {
        forward(text);
    }
}

void RawEventIndexer::enable()
{
    m_enabled.store(true);
}

void RawEventIndexer::disable()
{
    m_enabled.store(false);
}

bool RawEventIndexer::isEnabled() const
{
    return m_enabled.load();
}

void RawEventIndexer::applyIndexRawEventsSetting(const json::Json& value)
{
    // Checked first, so a refused value leaves the switch as it was.
    if (!value.isBool())
    {
        throw std::invalid_argument(fmt::format("Expected boolean for 'index_raw_events', got: {}", value.str()));
    }
    value.getBool().value() ? enable() : disable();
}
} // namespace raweventindexer
