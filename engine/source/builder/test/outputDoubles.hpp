// Test doubles of the outputs' services: a counting indexer connector, in-memory channels.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <kiconnector/ikindexerConnector.hpp>
#include <streamlog/iLogManager.hpp>

// Counts and keeps what the indexer output hands over; nothing else is expected of it.
class CountingConnector : public kiconnector::IKIndexerConnector
{
public:
    // Counting comes before the keep check, so a test that turns keep off still gets the number of
    // calls without storing any text.
    void index(std::string_view index, std::string_view data) override
    {
        ++count;
        if (keep)
        {
            // Only the vector needs the lock. The counter is atomic, so it is raised outside.
            std::lock_guard lock(mutex);
            documents.emplace_back(index, data);
        }
    }

    // Keeps the text where its keeper holds it, until releaseHeld.
    void indexHeld(std::string_view index, std::string_view data, search_bridge::TextKeeper keeper, uint64_t bytes) override
    {
        ++count;
        std::lock_guard lock(mutex);
        // The index name is copied but the text is not: data stays a view into memory that the
        // keeper holds, so it can be read only until the keeper gives it back.
        held.push_back({std::string(index), data, keeper, bytes});
    }

    // Ends the life of each held view. One giveBack(1) answers one indexHeld call, and clearing
    // the list afterwards stops a second call from giving the same texts back twice.
    void releaseHeld()
    {
        std::lock_guard lock(mutex);
        for (const auto& document : held)
        {
            document.keeper.giveBack(1);
        }
        held.clear();
    }

    // This call and the other throwing ones below are not part of delivering an event, so reaching
    // one fails the test loudly instead of returning a made-up answer.
    std::optional<kiconnector::PolicyResources> getPolicy(std::string_view, std::optional<std::string_view>) override
    {
        throw std::logic_error("unexpected");
    }
    std::optional<kiconnector::PolicyHashStatus> getPolicyHashAndEnabled(std::string_view,
                                                                         std::optional<std::string_view>) override
    {
        throw std::logic_error("unexpected");
    }
    bool spaceExists(std::string_view) override { throw std::logic_error("unexpected"); }
    bool iocDataIndexExists() override { throw std::logic_error("unexpected"); }
    std::optional<std::map<std::string, std::string>> getIocTypeHashes(std::optional<std::string_view>) override
    {
        throw std::logic_error("unexpected");
    }
    std::optional<kiconnector::BatchCount>
    streamIocsByType(std::string_view, std::size_t, const IocCallback&, std::optional<std::string_view>) override
    {
        throw std::logic_error("unexpected");
    }
    bool isConsumerReadyForSync(std::string_view) override { throw std::logic_error("unexpected"); }
    json::Json getRemoteSettings() override { throw std::logic_error("unexpected"); }
    uint64_t getQueueSize() const override { return 0; }
    uint64_t getDroppedEvents() const override { return 0; }
    uint64_t getRequeuedEvents() const override { return 0; }

    bool keep {true};
    std::atomic<uint64_t> count {0};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> documents;
    struct Held
    {
        std::string index;
        std::string_view data;
        search_bridge::TextKeeper keeper;
        uint64_t bytes;
    };
    std::vector<Held> held;
};

// Channels in memory: one writer per channel, refusing once closed.
class RecordingLogManager : public streamlog::ILogManager
{
public:
    class Writer : public streamlog::WriterEvent
    {
    public:
        bool operator()(std::string&& message) override
        {
            if (!open)
            {
                return false;
            }
            lines.push_back(std::move(message));
            return true;
        }
        bool tryWrite(std::string&& message) override { return (*this)(std::move(message)); }
        // Fills a new empty line in place. The open check comes first, so a closed channel neither
        // runs the callback nor leaves an empty line behind.
        bool appendWritten(const std::function<void(std::string&)>& write) override
        {
            if (!open)
            {
                return false;
            }
            write(lines.emplace_back());
            return true;
        }
        bool open {true};
        std::vector<std::string> lines;
    };

    std::shared_ptr<streamlog::WriterEvent>
    ensureAndGetWriter(const std::string& name, const streamlog::RotationConfig&, std::string_view extension) override
    {
        // Recorded before the failure check, so a refused opening still shows in the list. Names
        // here carry the extension ("prod-a.json"), while writers is keyed without it ("prod-a").
        opened.push_back(name + "." + std::string(extension));
        if (!failure.empty())
        {
            throw std::runtime_error(failure);
        }
        // The lookup inserts a null entry for a new name, which is filled just below. A later
        // request for that name gets the same writer, so the lines of both users gather in one
        // place.
        auto& writer = writers[name];
        if (!writer)
        {
            writer = std::make_shared<Writer>();
        }
        return writer;
    }

    // When not empty, each opening throws this text.
    std::string failure;
    std::vector<std::string> opened;
    std::map<std::string, std::shared_ptr<Writer>> writers;
};
