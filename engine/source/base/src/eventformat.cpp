// Queue messages into event documents: the split, the location unescape, the metadata
// merge, and the per-worker prototype copied for each event.
#include <base/eventformat.hpp>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <base/jsonBlock.hpp>
#include <base/pathWriter.hpp>

namespace base::eventformat
{
namespace
{
constexpr size_t MIN_EVENT_SIZE = 5;
constexpr unsigned char MIN_QUEUE = 0x01;
constexpr unsigned char MAX_QUEUE = 0x7F;
constexpr size_t LOCATION_START = 2;

constexpr size_t INDEX_THRESHOLD = 128;
constexpr const char* LOCATION_PATH = "/kelto/protocol/location";
constexpr const char* ORIGINAL_PATH = "/event/original";
constexpr const char* METADATA_MERGE_FAILED = "Agent metadata merge failed: {}";
const rapidjson::Pointer ROOT = json::makeJsonPointer("");

// A new event holding only /kelto/protocol/queue, in a pool the thread
// reuses and without parsing a path: this runs for every event.
std::shared_ptr<json::Json> newEvent(int queue)
{
    static const json::PathWriter::FieldPath queuePath("/kelto/protocol/queue");
    auto event = std::make_shared<json::Json>();
    json::PathWriter writer(*event, INDEX_THRESHOLD);
    writer.setInt(queue, queuePath);
    return event;
}

// A worker's events die on it one at a time, before its next one is made: the block
// of the last (the document and its count) is kept for the next, so an event costs
// no heap call for it. One freed on another thread stays there as that thread's spare.
template<typename T>
class SpareBlockAllocator
{
public:
    using value_type = T;

    SpareBlockAllocator() noexcept = default;
    template<typename U>
    SpareBlockAllocator(const SpareBlockAllocator<U>&) noexcept // NOLINT(google-explicit-constructor)
    {
    }

    T* allocate(std::size_t count)
    {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (count == 1 && t_spare.block != nullptr)
        {
            return static_cast<T*>(std::exchange(t_spare.block, nullptr));
        }
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
        if (count == 1 && t_spare.block == nullptr && !t_spare.closed)
        {
            // Registers the drain with the thread the first time.
            static_cast<void>(&t_drain);
            t_spare.block = block;
            return;
        }
        ::operator delete(block);
    }

    template<typename U>
    bool operator==(const SpareBlockAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    // Trivial, so usable until the thread's storage goes; closed once drained.
    struct Spare
    {
        void* block;
        bool closed;
    };
    struct Drain
    {
        ~Drain()
        {
            ::operator delete(t_spare.block);
            t_spare = {nullptr, true};
        }
    };
    static inline thread_local Spare t_spare {};
    static inline thread_local Drain t_drain;
};

// Written after the merge, so they replace what the metadata held there.
void setLocationAndMessage(json::Json& event, std::string_view location, std::string_view message)
{
    static const json::PathWriter::FieldPath locationPath(LOCATION_PATH);
    static const json::PathWriter::FieldPath originalPath(ORIGINAL_PATH);
    json::PathWriter writer(event, INDEX_THRESHOLD);
    writer.setString(location, locationPath);
    writer.setString(message, originalPath);
}

// Offset of the first ':' at or after LOCATION_START whose preceding byte is
// not '|', or npos. `escaped` tells whether a "|:" was skipped on the way.
size_t findSeparator(std::string_view event, bool& escaped)
{
    escaped = false;
    size_t from = LOCATION_START;
    while (from < event.size())
    {
        const auto* hit = static_cast<const char*>(std::memchr(event.data() + from, ':', event.size() - from));
        if (hit == nullptr)
        {
            return std::string_view::npos;
        }
        const auto at = static_cast<size_t>(hit - event.data());
        if (event[at - 1] != '|')
        {
            return at;
        }
        escaped = true;
        from = at + 1;
    }
    return std::string_view::npos;
}

std::string unescapeLocation(std::string_view location)
{
    std::string result;
    result.reserve(location.size());
    for (size_t i = 0; i < location.size(); ++i)
    {
        if (location[i] == '|' && i + 1 < location.size() && location[i + 1] == ':')
        {
            result.push_back(':');
            ++i;
            continue;
        }
        result.push_back(location[i]);
    }
    return result;
}

void mergeMetadata(json::Json& event, const json::Json& agentMetadata, const char* failureFormat)
{
    try
    {
        event.merge(true, agentMetadata);
    }
    catch (const std::exception& e)
    {
        throw std::runtime_error(fmt::format(fmt::runtime(failureFormat), e.what()));
    }
}

// The parts of a queue message, the location still escaped.
struct QueueMessage
{
    unsigned char queue;
    std::string_view location;
    std::string_view message;
    bool escaped;
};

QueueMessage split(std::string_view event)
{
    if (event.size() < MIN_EVENT_SIZE)
    {
        throw std::runtime_error(
            "Invalid format: event must be at least 5 bytes (\"<byte>:<location>:<message>\")");
    }
    if (event[1] != ':')
    {
        throw std::runtime_error(
            "Invalid format: missing ':' after the one-byte queue identifier (\"<byte>:<location>:<message>\")");
    }
    const auto queue = static_cast<unsigned char>(event[0]);
    if (queue < MIN_QUEUE || queue > MAX_QUEUE)
    {
        throw std::runtime_error(fmt::format(
            "Invalid format: queue identifier 0x{:02X} is outside 0x{:02X}..0x{:02X}", queue, MIN_QUEUE, MAX_QUEUE));
    }
    bool escaped = false;
    const size_t separator = findSeparator(event, escaped);
    if (separator == std::string_view::npos)
    {
        throw std::runtime_error("Invalid format: missing unescaped ':' between location and message");
    }
    const auto location = event.substr(LOCATION_START, separator - LOCATION_START);
    if (location.empty())
    {
        throw std::runtime_error("Invalid format: location cannot be empty");
    }
    return {queue, location, event.substr(separator + 1), escaped};
}

std::vector<std::string> pointerNames(const std::string& path)
{
    const auto pointer = json::makeJsonPointer(path.c_str());
    std::vector<std::string> names;
    for (size_t i = 0; i < pointer.GetTokenCount(); ++i)
    {
        const auto& token = pointer.GetTokens()[i];
        names.emplace_back(token.name, token.length);
    }
    return names;
}

// First match at each level, as the path writer looks members up; every level
// is an object once the writer has written through it.
const rapidjson::Value& memberAt(const rapidjson::Value& root, const std::vector<std::string>& names)
{
    const rapidjson::Value* value = &root;
    for (const auto& name : names)
    {
        auto member = value->MemberBegin();
        while (json::stringView(member->name) != name)
        {
            ++member;
        }
        value = &member->value;
    }
    return *value;
}
} // namespace

std::shared_ptr<json::Json> parseQueueMessage(std::string_view event, const json::Json& agentMetadata)
{
    const auto parts = split(event);
    auto document = newEvent(parts.queue);
    mergeMetadata(*document, agentMetadata, METADATA_MERGE_FAILED);
    // Without an escape the location is copied once, straight into the document.
    const std::string unescaped = parts.escaped ? unescapeLocation(parts.location) : std::string();
    setLocationAndMessage(*document, parts.escaped ? std::string_view(unescaped) : parts.location, parts.message);
    return document;
}

std::shared_ptr<json::Json> makeQueueEvent(std::uint8_t queue,
                                           std::string_view location,
                                           std::string_view message,
                                           const json::Json& agentMetadata)
{
    auto document = newEvent(queue);
    if (location.empty())
    {
        throw std::runtime_error("Invalid format: location cannot be empty");
    }
    mergeMetadata(*document, agentMetadata, "merge failed: {}");
    setLocationAndMessage(*document, location, message);
    return document;
}

QueueEventMaker::~QueueEventMaker() = default;
QueueEventMaker::QueueEventMaker(QueueEventMaker&&) noexcept = default;
QueueEventMaker& QueueEventMaker::operator=(QueueEventMaker&&) noexcept = default;

QueueEventMaker::QueueEventMaker(const std::vector<std::string>& stampedPaths)
{
    std::vector<std::string> paths {LOCATION_PATH, ORIGINAL_PATH};
    paths.insert(paths.end(), stampedPaths.begin(), stampedPaths.end());
    for (auto& path : paths)
    {
        auto names = pointerNames(path);
        m_fields.push_back({json::PathWriter::FieldPath(std::move(path)), std::move(names)});
    }
}

void QueueEventMaker::prepare(unsigned char queue, const std::shared_ptr<json::Json>& agentMetadata)
{
    m_prototype.reset();
    auto built = newEvent(queue);
    mergeMetadata(*built, *agentMetadata, METADATA_MERGE_FAILED);
    {
        json::PathWriter writer(*built, INDEX_THRESHOLD);
        for (const auto& field : m_fields)
        {
            writer.setString("", field.path);
        }
    }
    m_prototype = std::make_unique<const json::ValueBlock>(*built->at(ROOT));
    m_texts.clear();
    for (const auto& field : m_fields)
    {
        m_texts.push_back({m_prototype->offsetOf(memberAt(m_prototype->value(), field.names)), {}});
    }
    m_metadata = agentMetadata;
    m_queue = queue;
}

std::shared_ptr<json::Json> QueueEventMaker::parse(std::string_view event,
                                                   const std::shared_ptr<json::Json>& agentMetadata,
                                                   std::initializer_list<std::string_view> stamps)
{
    if (stamps.size() + 2 != m_fields.size())
    {
        throw std::logic_error("QueueEventMaker: one stamp for each stamped path");
    }
    const auto parts = split(event);
    if (!m_prototype || m_metadata != agentMetadata || m_queue != parts.queue)
    {
        prepare(parts.queue, agentMetadata);
    }
    const std::string unescaped = parts.escaped ? unescapeLocation(parts.location) : std::string();
    m_texts[0].text = parts.escaped ? std::string_view(unescaped) : parts.location;
    m_texts[1].text = parts.message;
    auto text = m_texts.begin() + 2;
    for (const auto stamp : stamps)
    {
        (text++)->text = stamp;
    }
    auto document = std::allocate_shared<json::Json>(SpareBlockAllocator<json::Json>());
    // The texts are copied once, into the allocation of the prototype's copy.
    document->editCreated(ROOT,
                          [this](rapidjson::Value& root, rapidjson::Document::AllocatorType& allocator)
                          { root = m_prototype->copyInto(allocator, m_texts); });
    return document;
}
} // namespace base::eventformat
