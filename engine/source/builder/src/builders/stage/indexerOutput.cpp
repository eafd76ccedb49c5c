// The indexer output: the index name template and its per-event placeholders, delivery
// through the connector, and the paced warnings about events not indexed.
#include "builders/stage/indexerOutput.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <base/logging.hpp>
#include <streamlog/sharedLines.hpp>
#include <streamlog/writerEvent.hpp>

#include "builders/ibuildCtx.hpp"
#include "builders/stage/eventText.hpp"
#include "builders/stage/outputs.hpp"

namespace builder::builders
{
namespace
{
constexpr const char* STAGE = "kelto-indexer";
constexpr const char* KEY = "index";
constexpr std::string_view PREFIX = "kelto-events-v5-";
constexpr std::size_t MAX_INDEX_NAME = 255;

using Event = std::shared_ptr<json::Json>;

struct Placeholder
{
    std::string text;
    rapidjson::Pointer pointer;
    // The value every event reaching the output holds there, when the policy tells it: not read.
    std::optional<std::string> known;
};

bool isTemplateChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isValueChar(char c)
{
    return isTemplateChar(c) || c == '_';
}

// Placeholder text -> field name, sorted by the text.
std::map<std::string, std::string> scanTemplate(const std::string& name)
{
    const auto invalid = [&name]
    {
        return std::runtime_error(fmt::format(
            "Stage '{}' expects the index name to start with '{}' and it should only contain lowercase letters, "
            "numbers, dots, hyphens, or placeholders but got '{}'",
            STAGE,
            PREFIX,
            name));
    };
    if (!name.starts_with(PREFIX))
    {
        throw invalid();
    }
    std::map<std::string, std::string> fields;
    for (std::size_t pos = PREFIX.size(); pos < name.size();)
    {
        if (isTemplateChar(name[pos]))
        {
            ++pos;
            continue;
        }
        if (name.compare(pos, 2, "${") != 0 || pos + 2 >= name.size())
        {
            throw invalid();
        }
        const auto end = name.find('}', pos + 2);
        if (end == std::string::npos || end == pos + 2)
        {
            throw invalid();
        }
        fields.emplace(name.substr(pos, end - pos + 1), name.substr(pos + 2, end - pos - 2));
        pos = end + 1;
    }
    return fields;
}

void replaceAll(std::string& name, const std::string& placeholder, std::string_view value)
{
    for (auto pos = name.find(placeholder); pos != std::string::npos;
         pos = name.find(placeholder, pos + value.size()))
    {
        name.replace(pos, placeholder.size(), value);
    }
}

// A name built lately on this thread, by the output and the placeholder values it was built from.
struct BuiltName
{
    std::uint64_t output {0};
    std::vector<std::string> values;
    std::string name;
};

// Events of a run mostly share their placeholder values: their name is built once, not scanned
// out of the template for every event. Bounded: a thread keeps its last few names.
constexpr std::size_t BUILT_NAMES = 8;

struct NameCache
{
    std::vector<std::string_view> values;
    BuiltName names[BUILT_NAMES];
    std::size_t next {0};
};

// The documents of this thread's events whose text a file output made in a channel's buffer:
// queued when the buffer grows no more, in one go, read there and not copied. Together they
// count the buffer's whole allocation against the indexer queue's room, so that what they keep
// alive stays within it.
class WaitingDocuments final : public streamlog::LineReader
{
public:
    // False when the text is in no buffer that tells when it grows no more.
    bool add(const EventText::Placed& placed, kiconnector::IKIndexerConnector& connector, const std::string& name)
    {
        if (!streamlog::readWhenSealed(*placed.buffer, *this))
        {
            return false;
        }
        if (m_namesUsed == 0 || m_names[m_namesUsed - 1] != name)
        {
            if (m_namesUsed == m_names.size())
            {
                m_names.emplace_back();
            }
            m_names[m_namesUsed++].assign(name);
        }
        m_waiting.push_back({placed.buffer, &connector, m_namesUsed - 1, placed.start, placed.length});
        return true;
    }

    void sealed(const std::string& buffer, streamlog::SharedLines& lines) noexcept override
    {
        auto count = std::ranges::count(m_waiting, &buffer, &Waiting::buffer);
        lines.hold(static_cast<uint32_t>(count));
        const search_bridge::TextKeeper keeper {&streamlog::SharedLines::release, &lines};
        std::size_t counted = 0;
        std::size_t left = 0;
        for (std::size_t i = 0; i < m_waiting.size(); ++i)
        {
            const auto& waiting = m_waiting[i];
            if (waiting.buffer != &buffer)
            {
                m_waiting[left++] = waiting;
                continue;
            }
            // Each counts the buffer up to its text's end (the lines between went to other
            // outputs), the last one its allocation's end: the room bounds the memory they keep.
            const auto end = --count == 0 ? buffer.capacity() + 1 : std::max(counted, waiting.start + waiting.length + 1);
            waiting.connector->indexHeld(
                m_names[waiting.name], {buffer.data() + waiting.start, waiting.length}, keeper, end - counted);
            counted = end;
        }
        m_waiting.resize(left);
        if (left == 0)
        {
            m_namesUsed = 0;
        }
    }

    // What is still waiting goes before the thread does.
    ~WaitingDocuments() { streamlog::handOverGatheredLines(); }

private:
    struct Waiting
    {
        const std::string* buffer;
        kiconnector::IKIndexerConnector* connector;
        std::size_t name;
        std::size_t start;
        std::size_t length;
    };

    std::vector<Waiting> m_waiting;
    // The names of the waiting ones, kept with their memory from one buffer to the next.
    std::vector<std::string> m_names;
    std::size_t m_namesUsed {0};
};

thread_local WaitingDocuments t_waiting;

// Copies of one output share their names; outputs built later never meet an older one's.
std::uint64_t nextOutputId()
{
    static std::atomic<std::uint64_t> last {0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The output's per-event work; a failure carries its reason in both the
// trace form and the log form.
class IndexerOutput
{
public:
    IndexerOutput(std::string traceName,
                  std::string indexTemplate,
                  std::vector<Placeholder> placeholders,
                  std::shared_ptr<kiconnector::IKIndexerConnector> connector,
                  std::shared_ptr<NotIndexedLogThrottle> throttle,
                  portald::common::SteadyClock clock,
                  bool trace)
        : m_traceName(std::move(traceName))
        , m_template(std::move(indexTemplate))
        , m_placeholders(std::move(placeholders))
        , m_connector(std::move(connector))
        , m_success(notWrittenTrace(m_traceName))
        , m_throttle(std::move(throttle))
        , m_clock(std::move(clock))
        , m_trace(trace)
        , m_id(nextOutputId())
    {
    }

    base::result::Result<Event> operator()(Event event) const
    {
        thread_local NameCache t_cache;
        auto& values = t_cache.values;
        values.clear();
        for (const auto& placeholder : m_placeholders)
        {
            if (placeholder.known)
            {
                values.emplace_back(*placeholder.known);
                continue;
            }
            const auto read = event->readStringView(placeholder.pointer);
            if (read.first != json::Json::Found)
            {
                // A field read before it and not allowed in a name fails the event first.
                const auto* invalid = firstInvalid(values);
                return fail(std::move(event),
                            invalid ? holdsInvalid(*invalid)
                                    : "Couldn't get field " + placeholder.text + " from event");
            }
            // Taken apart at once: the view read back whole from the pair cannot be forwarded from the
            // two stores that returned it, and waits for every store before it to land.
            const char* const data = read.second.data();
            const std::size_t size = read.second.size();
            values.emplace_back(data, size);
        }
        // Values of a name this thread keeps were checked when it was built.
        const auto* kept = keptName(t_cache);
        if (!kept)
        {
            if (const auto* invalid = firstInvalid(values))
            {
                return fail(std::move(event), holdsInvalid(*invalid));
            }
        }
        const auto& name = kept ? *kept : buildName(t_cache);
        if (name.size() > MAX_INDEX_NAME)
        {
            return fail(std::move(event),
                        m_trace ? "Index name '" + name + "' exceeds 255 characters limit"
                                : "Index name exceeds 255 characters limit (" + std::to_string(name.size())
                                      + " characters)");
        }
        if (m_trace)
        {
            return base::result::makeSuccess(std::move(event), m_success);
        }
        // Read where the file output made it, once its buffer grows no more; made here otherwise.
        // A full queue refuses it at once, as it would a copy.
        const auto* placed = EventText::placed(*event);
        if (!placed || (!m_connector->refusesForRoom(name, placed->length) && !t_waiting.add(*placed, *m_connector, name)))
        {
            m_connector->index(name, EventText::of(*event));
        }
        if (const auto count = m_throttle->flush(m_clock))
        {
            LOG_WARNING("[builder] {} more events not indexed by '{}' since the previous report", count, m_traceName);
        }
        return base::result::makeSuccess(std::move(event));
    }

private:
    // The name this thread built lately from the values just read, if it kept it.
    const std::string* keptName(const NameCache& cache) const
    {
        for (const auto& built : cache.names)
        {
            if (built.output == m_id && std::ranges::equal(built.values, cache.values))
            {
                return &built.name;
            }
        }
        return nullptr;
    }

    // The name of the values just read, built from the template and kept in place of the oldest.
    const std::string& buildName(NameCache& cache) const
    {
        auto& built = cache.names[cache.next];
        cache.next = (cache.next + 1) % BUILT_NAMES;
        built.output = m_id;
        built.values.assign(cache.values.begin(), cache.values.end());
        built.name.assign(m_template);
        for (std::size_t i = 0; i < m_placeholders.size(); ++i)
        {
            replaceAll(built.name, m_placeholders[i].text, cache.values[i]);
        }
        return built.name;
    }

    // The placeholder of the first value read that holds a character not allowed in a name.
    const Placeholder* firstInvalid(const std::vector<std::string_view>& values) const
    {
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            if (!std::ranges::all_of(values[i], isValueChar))
            {
                return &m_placeholders[i];
            }
        }
        return nullptr;
    }

    static std::string holdsInvalid(const Placeholder& placeholder)
    {
        return "Field " + placeholder.text + " holds characters not allowed in an index name";
    }

    base::result::Result<Event> fail(Event event, const std::string& reason) const
    {
        if (m_trace)
        {
            return base::result::makeFailure(std::move(event), fmt::format("{} -> {}", m_traceName, reason));
        }
        if (const auto previous = m_throttle->report(m_clock))
        {
            if (*previous == 0)
            {
                LOG_WARNING("[builder] Event not indexed by '{}': {}", m_traceName, reason);
            }
            else
            {
                LOG_WARNING("[builder] Event not indexed by '{}': {} ({} more events not indexed by this output "
                            "since the previous report)",
                            m_traceName,
                            reason,
                            *previous);
            }
        }
        return base::result::makeFailure(std::move(event));
    }

    std::string m_traceName;
    std::string m_template;
    std::vector<Placeholder> m_placeholders;
    std::shared_ptr<kiconnector::IKIndexerConnector> m_connector;
    std::string m_success;
    std::shared_ptr<NotIndexedLogThrottle> m_throttle;
    portald::common::SteadyClock m_clock;
    bool m_trace;
    std::uint64_t m_id;
};
} // namespace

StageBuilder getIndexerOutputBuilder(const std::weak_ptr<kiconnector::IKIndexerConnector>& connector,
                                     portald::common::SteadyClock clock)
{
    return [connector, clock = std::move(clock)](const json::Json& definition, const BuildCtxPtr& buildCtx)
    {
        return indexerOutputBuilder(definition, buildCtx, connector, clock);
    };
}

base::FormulaPtr indexerOutputBuilder(const json::Json& definition,
                                      const BuildCtxPtr& buildCtx,
                                      const std::weak_ptr<kiconnector::IKIndexerConnector>& connector,
                                      portald::common::SteadyClock clock)
{
    const auto members = definition.getObject();
    if (!members)
    {
        throw std::runtime_error(
            fmt::format("Stage '{}' expects an object but got '{}'", STAGE, definition.typeName()));
    }
    if (members->size() != 1)
    {
        throw std::runtime_error(
            fmt::format("Stage '{}' expects an object with one key but got '{}'", STAGE, members->size()));
    }
    const auto& [key, value] = members->front();
    if (key != KEY)
    {
        throw std::runtime_error(
            fmt::format("Stage '{}' expects an object with key '{}' but got '{}'", STAGE, KEY, key));
    }
    if (!value.isString())
    {
        throw std::runtime_error(fmt::format(
            "Stage '{}' expects an object with key '{}' to be a string but got '{}'", STAGE, KEY, value.typeName()));
    }
    auto indexTemplate = value.getString();
    if (!indexTemplate || indexTemplate->empty())
    {
        throw std::runtime_error(fmt::format("Stage '{}' expects an object with key '{}' to be a non-empty string but "
                                             "got '{}'",
                                             STAGE,
                                             KEY,
                                             value.typeName()));
    }

    std::vector<Placeholder> placeholders;
    const auto& context = buildCtx->context();
    for (auto& [text, field] : scanTemplate(*indexTemplate))
    {
        const auto pointer = json::Json::dotPathToPointer(field);
        auto known = context.spaceNameWritten && pointer == SPACE_NAME_POINTER
                         ? std::optional<std::string>(context.originSpace)
                         : std::nullopt;
        placeholders.push_back({text, json::makeJsonPointer(pointer.c_str()), std::move(known)});
    }

    auto traceName = fmt::format("write.output({}/{})", STAGE, *indexTemplate);
    auto strong = connector.lock();
    if (!strong && buildCtx->context().validation)
    {
        // Content checked where no indexer is wired (the configuration test): the term only stands in.
        return TransformTerm::create(std::move(traceName),
                                     [](Event event) { return base::result::makeSuccess(std::move(event)); });
    }
    if (!strong)
    {
        throw std::runtime_error("Indexer connector is not available");
    }
    auto throttle = NotIndexedLogThrottle::forOutput(traceName);
    const bool trace = buildCtx->isTraceable();
    auto name = traceName;
    return TransformTerm::create(std::move(name),
                                 IndexerOutput(std::move(traceName),
                                               std::move(*indexTemplate),
                                               std::move(placeholders),
                                               std::move(strong),
                                               std::move(throttle),
                                               std::move(clock),
                                               trace));
}
} // namespace builder::builders
