// The dumper that copies the raw text reaching the engine into the "event-dumps" log channel,
// switched on and off while the engine runs.
#pragma once
#include <memory>
#include <shared_mutex>

#include <dumper/iDumper.hpp>
#include <streamlog/iLogManager.hpp>

namespace dumper
{
class Dumper final : public IDumper
{
public:
    // Throws std::runtime_error when the log manager is gone, and what activation throws.
    Dumper(std::weak_ptr<streamlog::ILogManager> logManager, streamlog::RotationConfig config, bool active);
    ~Dumper() override;

    void dump(const std::string& text) override;
    void dump(const char* text) override;
    void dump(std::string_view text) override;

    void activate() override;
    void deactivate() override;
    bool isActive() const override;

private:
    void write(std::string_view text);
    void openWriter();

    mutable std::shared_mutex m_mutex;
    std::weak_ptr<streamlog::ILogManager> m_logManager;
    streamlog::RotationConfig m_config;
    // Set exactly while active.
    std::shared_ptr<streamlog::WriterEvent> m_writer;
};
} // namespace dumper
