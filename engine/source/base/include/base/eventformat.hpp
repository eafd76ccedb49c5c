// The agents' queue-message text and the event document made from it, for the ingest
// workers and the tester.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.hpp>
#include <base/pathWriter.hpp>

namespace json
{
class ValueBlock;
struct BlockText;
} // namespace json

// The agents' legacy queue-message text "<queue byte>:<location>:<message>"
// and the event document made from it.
namespace base::eventformat
{
// Parses the text into a new event document: the queue at
// /kelto/protocol/queue, the location ("|:" unescaped to ":") at
// /kelto/protocol/location, the message at /event/original, and the agent
// metadata merged into the root. Throws std::runtime_error on a malformed text
// or a failed merge.
std::shared_ptr<json::Json> parseQueueMessage(std::string_view event, const json::Json& agentMetadata);

// The same document from parts given separately; the location is stored as
// given and the queue byte is not range-checked.
std::shared_ptr<json::Json> makeQueueEvent(std::uint8_t queue,
                                           std::string_view location,
                                           std::string_view message,
                                           const json::Json& agentMetadata);

// Parses the texts of a worker's events as parseQueueMessage does, with the
// same documents and errors, and writes the strings the worker stamps on every
// event as a path writer would after it. What the agent metadata and the queue
// byte make is built once and kept until another header or byte comes; each
// event is a copy of it with its own location, message and stamps. It keeps
// the last header it was given, which must not change.
class QueueEventMaker
{
public:
    // Member paths ("/a/b": names only, none a prefix of another, of
    // /kelto/protocol/location or of /event/original), written in this order.
    explicit QueueEventMaker(const std::vector<std::string>& stampedPaths = {});
    ~QueueEventMaker();
    QueueEventMaker(QueueEventMaker&&) noexcept;
    QueueEventMaker& operator=(QueueEventMaker&&) noexcept;

    // One stamp for each stamped path, else std::logic_error.
    std::shared_ptr<json::Json> parse(std::string_view event,
                                      const std::shared_ptr<json::Json>& agentMetadata,
                                      std::initializer_list<std::string_view> stamps = {});

private:
    struct Field
    {
        json::PathWriter::FieldPath path;
        std::vector<std::string> names;
    };

    void prepare(unsigned char queue, const std::shared_ptr<json::Json>& agentMetadata);

    // The location, the message, then the stamped paths.
    std::vector<Field> m_fields;
    // Each field's text for the next copy, at its string in the prototype's block.
    std::vector<json::BlockText> m_texts;
    std::shared_ptr<json::Json> m_metadata;
    unsigned char m_queue {0};
    std::unique_ptr<const json::ValueBlock> m_prototype;
};
} // namespace base::eventformat
