// The test session table: sessions and their controllers, and test runs that collect
// asset traces by the requested level.
#include "tester.hpp"

#include <limits>
#include <mutex>

#include <fmt/format.h>

#include <base/json.hpp>
#include <base/utils/stringUtils.hpp>
#include <base/utils/timeUtils.hpp>

namespace router
{
namespace
{
// Keeps named test sessions, each pairing an entry with the controller that runs its policy, and
// sends single events through a session while gathering what its assets report. A session is added
// disabled, possibly without a controller, and must be enabled before ingestTest or getAssets will
// use it; rebuildEntry can supply a missing controller. One shared mutex guards the map: changes
// take it exclusively, while lookups and test runs share it, so a controller is not replaced or
// removed while a run uses it. Failures come back as error values, not exceptions, when a lookup,
// a state check or a build fails.
constexpr std::size_t NAME_LIMIT = 128;

// Shortens a name for error text alone; lookups use the full name, so two names that differ after
// the limit are still separate sessions.
std::string cut(const std::string& name)
{
    return base::utils::string::truncateWithSize(name, NAME_LIMIT);
}

base::Error notFound(const std::string& name)
{
    return base::Error {fmt::format("The '{}' environment does not exist.", cut(name))};
}

base::Error notBuilt(const std::string& name)
{
    return base::Error {fmt::format("The '{}' environment is not builded", cut(name))};
}

// What the trace callbacks of one run fill in.
struct InternalOutput
{
    // A list, because index points into it: adding a trace must not move the ones already there.
    std::list<test::AssetTrace> traces;
    // operator[] yields null for an asset that has not reported yet, which tells the callback to
    // add its trace.
    std::unordered_map<std::string, test::AssetTrace*> index;
};

// Removes the run's subscriptions however the run ends.
class Unsubscriber
{
public:
    explicit Unsubscriber(bk::IController& controller)
        : m_controller(controller)
    {
    }
    ~Unsubscriber() { m_controller.unsubscribeAll(); }

    // A copy would unsubscribe a second time, possibly while the run still goes on.
    Unsubscriber(const Unsubscriber&) = delete;
    Unsubscriber& operator=(const Unsubscriber&) = delete;

private:
    bk::IController& m_controller;
};
} // namespace

Tester::Session::Session(test::Entry entry, std::shared_ptr<bk::IController> controller)
    : entry(std::move(entry))
    , controller(std::move(controller))
{
}

Tester::Session::~Session()
{
    // Null for a session whose build failed and for a moved-from one, so moving a session into the
    // map does not stop its controller.
    if (controller)
    {
        controller->stop();
    }
}

Tester::Tester(std::shared_ptr<EnvironmentBuilder> environmentBuilder)
    : m_environmentBuilder(std::move(environmentBuilder))
{
}

Tester::~Tester() = default;

std::optional<base::Error> Tester::addEntry(const test::EntryPost& entry, bool ignoreFail)
{
    Session session {test::Entry {entry, State::DISABLED, 0, {}}, nullptr};
    try
    {
        // Built before the lock is taken, so a slow build does not hold up other sessions; a name
        // already in use is therefore noticed after the build.
        auto [controller, hash] = m_environmentBuilder->buildEnvironment(entry.namespaceId, true);
        session.controller = std::move(controller);
        session.entry.hash = std::move(hash);
    }
    catch (const std::exception& e)
    {
        if (!ignoreFail)
        {
            return base::Error {fmt::format("Failed to create the testing environment: {}", e.what())};
        }
    }
    session.entry.state = State::DISABLED;

    std::unique_lock lock(m_mutex);
    if (m_sessions.contains(entry.name))
    {
        // Locals go in reverse order: the lock is released first, then the session stops the
        // controller just built.
        return base::Error {fmt::format("The '{}' environment already exists.", cut(entry.name))};
    }
    m_sessions.emplace(entry.name, std::move(session));
    return std::nullopt;
}

std::optional<base::Error> Tester::removeEntry(const std::string& name)
{
    std::unique_lock lock(m_mutex);
    // Erasing destroys the Session, which stops its controller; the exclusive lock has first
    // waited for running tests to end.
    if (m_sessions.erase(name) == 0)
    {
        return notFound(name);
    }
    return std::nullopt;
}

std::optional<base::Error> Tester::rebuildEntry(const std::string& name)
{
    std::unique_lock lock(m_mutex);
    const auto found = m_sessions.find(name);
    if (found == m_sessions.end())
    {
        return notFound(name);
    }
    auto& session = found->second;
    try
    {
        // The replacement is built first: if this throws, the old controller and hash stay in use.
        // The entry's state is kept either way.
        auto [controller, hash] = m_environmentBuilder->buildEnvironment(session.entry.namespaceId, true);
        if (session.controller)
        {
            // Assigning the pointer does not run the session's destructor, so the old controller
            // is stopped here.
            session.controller->stop();
        }
        session.controller = std::move(controller);
        session.entry.hash = std::move(hash);
    }
    catch (const std::exception& e)
    {
        return base::Error {fmt::format("Failed to create the '{}' environment: {}", cut(name), e.what())};
    }
    return std::nullopt;
}

std::optional<base::Error> Tester::renameEntry(const std::string& from, const std::string& to)
{
    std::unique_lock lock(m_mutex);
    if (!m_sessions.contains(from))
    {
        return base::Error {fmt::format("Error renaming session: The '{}' environment does not exist", cut(from))};
    }
    // Also refuses a rename to the same name, since that key is already in the map.
    if (m_sessions.contains(to))
    {
        return base::Error {fmt::format("Error renaming session: The '{}' environment already exists", cut(to))};
    }
    // Moving the map node changes the key without moving or destroying the Session, so its
    // controller keeps running.
    auto node = m_sessions.extract(from);
    node.key() = to;
    node.mapped().entry.name = to;
    m_sessions.insert(std::move(node));
    return std::nullopt;
}

std::optional<base::Error> Tester::enableEntry(const std::string& name)
{
    std::unique_lock lock(m_mutex);
    const auto found = m_sessions.find(name);
    if (found == m_sessions.end())
    {
        return notFound(name);
    }
    // A session added with ignoreFail after a failed build stays disabled until rebuildEntry gives
    // it a controller.
    if (!found->second.controller)
    {
        return notBuilt(name);
    }
    found->second.entry.state = State::ENABLED;
    return std::nullopt;
}

std::list<test::Entry> Tester::getEntries() const
{
    std::shared_lock lock(m_mutex);
    std::list<test::Entry> entries;
    for (const auto& [name, session] : m_sessions)
    {
        entries.push_back(session.entry);
    }
    return entries;
}

std::variant<test::Entry, base::Error> Tester::getEntry(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    const auto found = m_sessions.find(name);
    if (found == m_sessions.end())
    {
        return notFound(name);
    }
    return found->second.entry;
}

std::variant<test::Output, base::Error> Tester::ingestTest(std::shared_ptr<json::Json>&& event,
                                                           const test::Options& options)
{
    if (!event)
    {
        return base::Error {"Event cannot be empty"};
    }

    std::shared_lock lock(m_mutex);
    const auto found = m_sessions.find(options.environmentName);
    if (found == m_sessions.end())
    {
        return notFound(options.environmentName);
    }
    const auto& session = found->second;
    if (session.entry.state != State::ENABLED || !session.controller)
    {
        return base::Error {fmt::format("The '{}' environment is not enabled", cut(options.environmentName))};
    }

    auto& controller = *session.controller;
    // Declared after the lock, so the subscriptions go while the lock is still held, also on the
    // error return below.
    const Unsubscriber unsubscriber(controller);
    const auto collected = std::make_shared<InternalOutput>();
    for (const auto& asset : options.assets)
    {
        auto subscribed = controller.subscribe(
            asset,
            [asset, collected, level = options.traceLevel](const std::string& text, bool)
            {
                if (text.empty())
                {
                    return;
                }
                // Any non-empty text creates the asset's trace. "SUCCESS" then "a ran" gives
                // success true and, at level ALL, the one text "a ran"; at other levels the text
                // list stays empty.
                auto& slot = collected->index[asset];
                if (!slot)
                {
                    slot = &collected->traces.emplace_back(test::AssetTrace {asset, false, {}});
                }
                if (text == "SUCCESS")
                {
                    slot->success = true;
                }
                else if (level == test::Options::TraceLevel::ALL)
                {
                    slot->traces.push_back(text);
                }
            });
        if (std::holds_alternative<base::Error>(subscribed))
        {
            return std::get<base::Error>(std::move(subscribed));
        }
    }

    auto output = controller.ingestGet(std::move(event));
    return test::Output {std::move(output), collected->traces};
}

std::variant<std::unordered_set<std::string>, base::Error> Tester::getAssets(const std::string& name) const
{
    std::shared_lock lock(m_mutex);
    const auto found = m_sessions.find(name);
    if (found == m_sessions.end())
    {
        return notFound(name);
    }
    if (found->second.entry.state != State::ENABLED || !found->second.controller)
    {
        return notBuilt(name);
    }
    return found->second.controller->getTraceables();
}

bool Tester::updateLastUsed(const std::string& name, std::uint64_t lastUsed)
{
    std::unique_lock lock(m_mutex);
    const auto found = m_sessions.find(name);
    if (found == m_sessions.end())
    {
        return false;
    }
    // The largest value asks for the present time in seconds; other values, zero included, are
    // stored as given.
    found->second.entry.lastUse = lastUsed == std::numeric_limits<std::uint64_t>::max()
                                      ? static_cast<std::uint64_t>(base::time::nowSeconds())
                                      : lastUsed;
    return true;
}
} // namespace router
