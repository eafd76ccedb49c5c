// The raw events switch over the engine's indexer gateway, held weakly.
#pragma once
#include <atomic>
#include <memory>

#include <kiconnector/ikindexerConnector.hpp>
#include <rawevtindexer/iRawEventIndexer.hpp>

namespace raweventindexer
{
class RawEventIndexer final : public IRawEventIndexer
{
public:
    // Throws std::runtime_error when the gateway is already gone.
    RawEventIndexer(std::weak_ptr<kiconnector::IKIndexerConnector> connector, std::string_view indexName);

    void index(const std::string& text) override;
    void index(const char* text) override;
    void index(std::string_view text) override;
    void enable() override;
    void disable() override;
    bool isEnabled() const override;
    void applyIndexRawEventsSetting(const json::Json& value) override;

private:
    void forward(std::string_view text);

    std::atomic<bool> m_enabled {false};
    std::weak_ptr<kiconnector::IKIndexerConnector> m_connector;
    const std::string m_indexName;
};
} // namespace raweventindexer
