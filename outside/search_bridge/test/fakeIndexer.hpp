// FakeIndexer, an in-memory indexer on loopback for the indexer client's tests.
#pragma once
// A small in-memory indexer on loopback for tests: bulk create, index (with external_gte
// versions) and delete, searches by index (field sort, search_after, size-0 counts) and by point
// in time (sort by _shard_doc and _id, search_after), point-in-time creation and deletion,
// delete and update by query (bodies recorded; scripts are not run), a root answer for probes,
// scripted answers to make any call fail, a required login (basic authentication), and going down and
// coming back on the same port.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace fakeindexer
{
// Polls for up to two seconds, for what the indexer does in the background.
inline bool eventually(const std::function<bool()>& condition)
{
    // The condition is tested once more after every 5 ms sleep, before the clock is read, so one
    // that comes true during the last sleep still counts. The steady clock keeps the limit
    // unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One value for each handler registered in listen(). It also keys the scripted answers and the
// recorded bodies, so a search by index and a search by point in time are scripted and counted
// apart.
enum class Route
{
    Bulk,
    Search,
    PitCreate,
    PitSearch,
    PitDelete,
    DeleteByQuery,
    UpdateByQuery,
    Root
};

struct Document
{
    std::string index;
    std::string id;
    nlohmann::json source;
    // The external version it was indexed with, 0 for none.
    uint64_t version {0};
};

// One index: documents in the order they were first written, found by id without a scan.
class StoredIndex
{
public:
    using List = std::list<Document>;

    // Returns null for an unknown id. The pointer leads into a list node, so it survives other
    // insertions and removals and ends only when that document is erased.
    Document* find(const std::string& id)
    {
        const auto it = m_byId.find(id);
        return it == m_byId.end() ? nullptr : &*it->second;
    }

    // Replaces the document with that id in its place, or adds it at the end.
    void put(Document document)
    {
        // Assigning into the existing node keeps both its place in the list and the iterator
        // stored in m_byId. The whole document is replaced, its version included.
        if (auto* existing = find(document.id))
        {
            *existing = std::move(document);
            return;
        }
        // The document is moved into the list first, so the key has to be read from the stored
        // node: the parameter no longer holds its id.
        m_documents.push_back(std::move(document));
        m_byId.emplace(m_documents.back().id, std::prev(m_documents.end()));
    }

    bool erase(const std::string& id)
    {
        const auto it = m_byId.find(id);
        if (it == m_byId.end())
        {
            return false;
        }
        // The list node goes first because its iterator is read from the map entry, which the next
        // line destroys.
        m_documents.erase(it->second);
        m_byId.erase(it);
        return true;
    }

    template <typename Predicate>
    void eraseIf(Predicate predicate)
    {
        for (auto it = m_documents.begin(); it != m_documents.end();)
        {
            if (predicate(*it))
            {
                // The map entry is removed while the node still exists, since the key is read from
                // it. The list's erase then returns the next position, so the loop does not
                // advance by itself there.
                m_byId.erase(it->id);
                it = m_documents.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }

    // Only const iteration is offered, so a caller cannot change an id and leave m_byId pointing
    // at it under the old key.
    List::const_iterator begin() const { return m_documents.begin(); }
    List::const_iterator end() const { return m_documents.end(); }

private:
    // A list rather than a vector: m_byId keeps iterators into it, and these have to stay valid
    // while other documents are added or erased.
    List m_documents;
    std::unordered_map<std::string, List::iterator> m_byId;
};

// The server's threads enter through handle(), which holds m_mutex while it picks and builds the
// answer. The private helpers that read or change the stored state therefore take no lock and
// count on the caller's. The mutex is not recursive, so they must not call the public methods that
// lock it.
class FakeIndexer
{
public:
    // Down from the start when `up` is false: connections to its port are refused until comeUp.
    explicit FakeIndexer(bool up = true)
    {
        // The server is started even when it is to be down, because the first listen() picks the
        // port. That way url() is valid before comeUp().
        listen();
        if (!up)
        {
            goDown();
        }
    }

    ~FakeIndexer()
    {
        // The server is stopped and its thread joined before the members it uses are destroyed.
        // The holding socket is closed last, so the port stays reserved until the server has gone.
        goDown();
        ::close(m_holder);
    }

    // Stops answering: connections to the port are refused until comeUp. Stored documents stay.
    void goDown()
    {
        // Calling this while already down does nothing, which lets the destructor call it in
        // either state. m_server and m_thread are not guarded by m_mutex, so goDown and comeUp
        // must not run at the same time.
        if (m_server)
        {
            // The order matters: stop() ends the accept loop, join() waits for the thread to leave
            // it, and only then can the server that thread refers to be destroyed.
            m_server->stop();
            m_thread.join();
            m_server.reset();
        }
    }

    void comeUp()
    {
        if (!m_server)
        {
            listen();
        }
    }

    FakeIndexer(const FakeIndexer&) = delete;
    FakeIndexer& operator=(const FakeIndexer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // An index that exists without documents.
    void createIndex(const std::string& index)
    {
        // An index that already exists keeps its documents, as try_emplace does not replace an
        // entry.
        std::lock_guard lock(m_mutex);
        m_indices.try_emplace(index);
    }

    // Replaces the document with that id (in its place), or adds it.
    void setDocument(const std::string& index, const std::string& id, nlohmann::json source)
    {
        // The index is created when missing. The version is left at 0, so after this call an
        // indexing request with any external version is accepted for the document.
        std::lock_guard lock(m_mutex);
        m_indices[index].put({index, id, std::move(source)});
    }

    void addDocument(const std::string& index, const std::string& id, nlohmann::json source)
    {
        setDocument(index, id, std::move(source));
    }

    void removeDocument(const std::string& index, const std::string& id)
    {
        // Naming an unknown index creates it empty, so a later search on it finds nothing instead
        // of answering 404.
        std::lock_guard lock(m_mutex);
        m_indices[index].erase(id);
    }

    std::vector<Document> documents(const std::string& index) const
    {
        // Returns copies, which the test can read while the server goes on changing the index. An
        // unknown index and an empty one both give an empty vector.
        std::lock_guard lock(m_mutex);
        const auto it = m_indices.find(index);
        return it == m_indices.end() ? std::vector<Document> {}
                                     : std::vector<Document>(it->second.begin(), it->second.end());
    }

    // The next call of the route gets this answer as it is.
    void script(Route route, int status, std::string body)
    {
        // Scripted answers of a route queue up and serve one call each, in order. Such a call
        // skips the normal handling, so a scripted bulk stores nothing, but its body is still
        // recorded.
        std::lock_guard lock(m_mutex);
        m_scripts[route].push_back({status, std::move(body)});
    }

    void failNext(Route route, int status, int times = 1)
    {
        // No lock is taken here because script() takes the mutex for each answer, and locking it
        // twice on one thread would not work.
        for (int i = 0; i < times; ++i)
        {
            script(route, status,
                   nlohmann::json {{"error", {{"type", "injected_failure"}, {"reason", "failing on request"}}},
                                   {"status", status}}
                       .dump());
        }
    }

    // The next bulk is carried out but answered only after `delay`, by when the client gave up.
    void withholdNextBulkAnswer(std::chrono::milliseconds delay)
    {
        // A second call before the next bulk replaces the delay instead of adding to it. The delay
        // also applies when that bulk gets a scripted answer.
        std::lock_guard lock(m_mutex);
        m_withhold = delay;
    }

    // Status of the next bulk items, one per document, before the normal outcome applies.
    void failNextItems(std::vector<int> statuses)
    {
        // The statuses are used up one per item, deletes included, and those left over carry on
        // into the next bulk. A 0 or 201 lets the item take its normal course; any other value is
        // reported without applying it. With {429, 201} the first item is refused and the second
        // is carried out.
        std::lock_guard lock(m_mutex);
        m_itemStatuses.insert(m_itemStatuses.end(), statuses.begin(), statuses.end());
    }

    // Totals above the cap are reported as the cap with relation "gte".
    void capTotalHits(uint64_t cap)
    {
        // The cap applies to searches by point in time and to searches by index that do not ask
        // for exact totals.
        std::lock_guard lock(m_mutex);
        m_totalCap = cap;
    }

    // From now on a request without this user and password is answered 401 and not carried out.
    void requireLogin(const std::string& username, const std::string& password)
    {
        // Only the header's value is kept, the second half of the name and value pair, as handle()
        // compares it with the whole Authorization header.
        std::lock_guard lock(m_mutex);
        m_login = httplib::make_basic_authentication_header(username, password).second;
    }

    int refusedLogins() const { return m_refusedLogins.load(); }

    int calls(Route route) const
    {
        // Counts recorded bodies, so calls given a scripted answer are included, while those
        // refused for their login are not: handle() returns before recording them.
        std::lock_guard lock(m_mutex);
        const auto it = m_bodies.find(route);
        return it == m_bodies.end() ? 0 : static_cast<int>(it->second.size());
    }

    // Request bodies of the route, parsed (bulk bodies stay raw text in a JSON string).
    std::vector<nlohmann::json> requests(Route route) const
    {
        // A body that was not valid JSON appears here as a discarded value, since handle() parses
        // without exceptions.
        std::lock_guard lock(m_mutex);
        const auto it = m_bodies.find(route);
        return it == m_bodies.end() ? std::vector<nlohmann::json> {} : it->second;
    }

    std::size_t openPits() const
    {
        std::lock_guard lock(m_mutex);
        return m_pits.size();
    }

    // Counts successful creations, deleted ones included, so a test can tell that a point in time
    // was opened even after it was closed. Being atomic, it needs no lock.
    int pitsCreated() const { return m_pitCounter.load(); }

private:
    struct Answer
    {
        int status;
        std::string body;
    };

    void listen()
    {
        // A new server is built each time, since goDown() destroys the old one, so the handlers
        // have to be registered again as well.
        m_server = std::make_unique<httplib::Server>();
        auto& server = *m_server;
        server.Post(R"(/_bulk)", [this](const auto& req, auto& res) { handle(Route::Bulk, req, res); });
        // The index part cannot contain a slash and a pattern has to match the whole path, so no
        // path fits two of these patterns and their order does not matter.
        server.Post(R"(/([^/]+)/_search/point_in_time)",
                    [this](const auto& req, auto& res) { handle(Route::PitCreate, req, res); });
        server.Post(R"(/([^/]+)/_search)", [this](const auto& req, auto& res) { handle(Route::Search, req, res); });
        server.Post(R"(/_search)", [this](const auto& req, auto& res) { handle(Route::PitSearch, req, res); });
        server.Delete(R"(/_search/point_in_time)",
                      [this](const auto& req, auto& res) { handle(Route::PitDelete, req, res); });
        server.Post(R"(/([^/]+)/_delete_by_query)",
                    [this](const auto& req, auto& res) { handle(Route::DeleteByQuery, req, res); });
        server.Post(R"(/([^/]+)/_update_by_query)",
                    [this](const auto& req, auto& res) { handle(Route::UpdateByQuery, req, res); });
        server.Get(R"(/)", [this](const auto& req, auto& res) { handle(Route::Root, req, res); });
        // Small answers are sent at once instead of waiting for earlier data to be acknowledged,
        // which would slow down tests making many short calls.
        server.set_tcp_nodelay(true);
        // The first start lets the system choose a free port; later ones must get the same port,
        // because clients already hold the address from url().
        if (m_port == 0)
        {
            m_port = server.bind_to_any_port("127.0.0.1");
            // Done before the thread is started: if holdPort() throws, no running thread is left
            // behind, whose destruction would end the process.
            holdPort();
        }
        else if (!server.bind_to_port("127.0.0.1", m_port))
        {
            throw std::runtime_error("the fake indexer could not bind its port again");
        }
        m_thread = std::thread([&server] { server.listen_after_bind(); });
        // The constructor may call goDown() right after this. A stop() that came before the accept
        // loop was running could have no effect and leave join() waiting.
        while (!server.is_running())
        {
            std::this_thread::yield();
        }
    }

    // A second socket on the port, never listening, for the indexer's life: while the server is down, connections
    // are refused and no other test's socket can take the port. The server binds it again beside it, as both
    // have SO_REUSEPORT.
    void holdPort()
    {
        const int on = 1;
        // Port and address are given in network byte order, and the address is loopback, the same
        // one the server binds.
        sockaddr_in address {AF_INET, htons(static_cast<uint16_t>(m_port)), {htonl(INADDR_LOOPBACK)}, {}};
        m_holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The checks run from left to right: a failed server bind shows up as a port that is not
        // positive, and SO_REUSEPORT has to be set before bind() to let both sockets share the
        // port.
        if (m_port <= 0 || m_holder < 0 || ::setsockopt(m_holder, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0
            || ::bind(m_holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            throw std::runtime_error("the fake indexer could not hold its port");
        }
    }

    // The stored indices a name or a pattern with '*' stands for; a missing plain name is absent.
    std::vector<std::string> resolve(const std::string& name) const
    {
        // A plain name gives one index or none, and search() turns none into a 404. A pattern that
        // fits nothing also gives an empty list, but there it simply means no hits.
        if (name.find('*') == std::string::npos)
        {
            return m_indices.count(name) != 0 ? std::vector<std::string> {name} : std::vector<std::string> {};
        }
        const auto glob = [](const std::string& pattern, const std::string& text)
        {
            // Greedy match with backtracking to the last '*'.
            std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
            // For pattern "ev*s" and text "events", 'e' and 'v' match and the star is noted at
            // text position 2. The 's' then fails against 'e', 'n' and 't', each time moving the
            // mark on by one, until it matches at position 5 and both strings are used up.
            while (t < text.size())
            {
                if (p < pattern.size() && pattern[p] == text[t])
                {
                    ++p;
                    ++t;
                }
                else if (p < pattern.size() && pattern[p] == '*')
                {
                    // The star first stands for nothing; mark remembers where in the text it
                    // began.
                    star = p++;
                    mark = t;
                }
                else if (star != std::string::npos)
                {
                    // After a mismatch the star takes in one more character and the rest of the
                    // pattern is tried again from there. Going back to the last star is enough, as
                    // an earlier one could not gain anything by taking more.
                    p = star + 1;
                    t = ++mark;
                }
                else
                {
                    return false;
                }
            }
            // Stars left at the end match the empty rest, so "events*" also fits "events".
            while (p < pattern.size() && pattern[p] == '*')
            {
                ++p;
            }
            return p == pattern.size();
        };
        std::vector<std::string> names;
        // The map is ordered by name, so the indices a pattern fits come out in the same order on
        // every call, and so do unsorted hits.
        for (const auto& [index, documents] : m_indices)
        {
            if (glob(name, index))
            {
                names.push_back(index);
            }
        }
        return names;
    }

    // Delete by query runs the query; update by query only counts what it matches.
    Answer byQuery(Route route, const std::vector<std::string>& names, const nlohmann::json& request)
    {
        // A request without a query matches every document. Names that resolve to no index add
        // nothing to the count and cause no 404 here.
        const auto query = request.value("query", nlohmann::json {{"match_all", nlohmann::json::object()}});
        uint64_t matched = 0;
        for (const auto& name : names)
        {
            for (const auto& index : resolve(name))
            {
                auto& stored = m_indices[index];
                for (const auto& document : stored)
                {
                    matched += matches(query, document) ? 1 : 0;
                }
                if (route == Route::DeleteByQuery)
                {
                    // This uses the same test as the count above and runs after it, so the
                    // reported number is the number of documents erased.
                    stored.eraseIf([&](const Document& document) { return matches(query, document); });
                }
            }
        }
        nlohmann::json answer {{"took", 1}, {"total", matched}, {"version_conflicts", 0},
                               {"failures", nlohmann::json::array()}};
        answer[route == Route::DeleteByQuery ? "deleted" : "updated"] = matched;
        return {200, answer.dump()};
    }

    // The value a field sort reads; documents without it sort last.
    static nlohmann::json sortValue(const Document& document, const std::string& field)
    {
        const auto* value = FakeIndexer::field(document.source, field);
        return value == nullptr ? nlohmann::json() : *value;
    }

    static std::vector<std::string> split(const std::string& text, char separator, bool decode = false)
    {
        std::vector<std::string> parts;
        std::stringstream in(text);
        // Splitting on getline gives no empty part after a final separator: "a\n" is one part and
        // an empty text none, while "a,,b" has an empty one in the middle. Decoding comes after
        // the split, so an encoded comma stays inside its name; a plus sign is left as it is.
        for (std::string part; std::getline(in, part, separator);)
        {
            parts.push_back(decode ? httplib::detail::decode_url(part, false) : part);
        }
        return parts;
    }

    static const nlohmann::json* field(const nlohmann::json& source, const std::string& dotted)
    {
        // Walks one object level per part: "agent.id" reads source["agent"]["id"]. A missing step
        // gives null, and so does a key that itself contains a dot. The result points into the
        // source and lives no longer than it.
        const nlohmann::json* current = &source;
        for (const auto& part : split(dotted, '.'))
        {
            // The key has to be checked first, because reading a missing key from a const JSON
            // object is undefined behaviour.
            if (!current->is_object() || !current->contains(part))
            {
                return nullptr;
            }
            current = &(*current)[part];
        }
        return current;
    }

    static bool matches(const nlohmann::json& query, const Document& document)
    {
        // The kinds are tried in this order and the first one present decides.
        if (query.contains("match_all"))
        {
            return true;
        }
        if (query.contains("ids"))
        {
            for (const auto& id : query["ids"]["values"])
            {
                if (id == document.id)
                {
                    return true;
                }
            }
            return false;
        }
        if (query.contains("term"))
        {
            const auto& term = query["term"];
            // A named iterator: a binding to *items().begin() outlives the iterator it names.
            const auto entry = term.begin();
            const auto& name = entry.key();
            const auto& wanted = entry.value();
            const auto* value = field(document.source, name);
            // Accepts both the short form {"field": 5} and the long form {"field": {"value": 5}}.
            // The comparison respects types, so the string "5" does not match the number 5.
            const auto& expected = wanted.is_object() && wanted.contains("value") ? wanted["value"] : wanted;
            return value != nullptr && *value == expected;
        }
        if (query.contains("bool"))
        {
            // Both clauses are read as arrays, and every query in them has to match. Other clauses
            // are not looked at, so a bool without these two matches every document.
            for (const char* clause : {"filter", "must"})
            {
                if (query["bool"].contains(clause))
                {
                    for (const auto& inner : query["bool"][clause])
                    {
                        if (!matches(inner, document))
                        {
                            return false;
                        }
                    }
                }
            }
            return true;
        }
        // An unsupported kind of query matches nothing, so a delete by query using one removes no
        // documents.
        return false;
    }

    static nlohmann::json filterSource(const nlohmann::json& source, const nlohmann::json& request)
    {
        // The source is cut down only for an object form of "_source" with a non-empty "includes";
        // any other form returns the whole document.
        if (!request.contains("_source") || !request["_source"].is_object())
        {
            return source;
        }
        const auto& includes = request["_source"].value("includes", nlohmann::json::array());
        if (includes.empty())
        {
            return source;
        }
        nlohmann::json out = nlohmann::json::object();
        for (const auto& path : includes)
        {
            if (const auto* value = field(source, path.get<std::string>()))
            {
                // Rebuilds the nesting of the path, creating the levels that are missing:
                // "agent.id" becomes {"agent": {"id": ...}}. Paths the document lacks are left out
                // of the result.
                nlohmann::json* target = &out;
                for (const auto& part : split(path.get<std::string>(), '.'))
                {
                    target = &(*target)[part];
                }
                *target = *value;
            }
        }
        return out;
    }

    nlohmann::json total(uint64_t count) const
    {
        // With a cap of 10, ten matches are reported as 10 with "eq" and eleven as 10 with "gte".
        if (m_totalCap && count > *m_totalCap)
        {
            return {{"value", *m_totalCap}, {"relation", "gte"}};
        }
        return {{"value", count}, {"relation", "eq"}};
    }

    static Answer notFound(const std::string& what)
    {
        return {404,
                nlohmann::json {{"error", {{"type", "index_not_found_exception"}, {"reason", "no such index [" + what + "]"}}},
                                {"status", 404}}
                    .dump()};
    }

    Answer search(const std::vector<std::string>& indices, const nlohmann::json& request)
    {
        // Pointers are enough here: handle() holds the mutex for the whole search, so the stored
        // documents cannot change or go away meanwhile.
        std::vector<const Document*> found;
        for (const auto& name : indices)
        {
            const auto resolved = resolve(name);
            if (resolved.empty() && name.find('*') == std::string::npos)
            {
                return notFound(name);
            }
            for (const auto& index : resolved)
            {
                for (const auto& document : m_indices.at(index))
                {
                    if (matches(request.value("query", nlohmann::json {{"match_all", nlohmann::json::object()}}),
                                document))
                    {
                        found.push_back(&document);
                    }
                }
            }
        }
        // Taken before search_after drops anything, so the total stays the same from page to page.
        const uint64_t count = found.size();
        // A sort on one field, ascending, with search_after skipping every value up to the given one.
        std::string sortField;
        if (request.contains("sort") && request["sort"].is_array() && !request["sort"].empty()
            && request["sort"][0].is_object())
        {
            // Only the first key of the first sort entry is used, and a requested direction is not
            // read.
            sortField = request["sort"][0].begin().key();
            // Being stable, the sort leaves equal values in index and then write order, which
            // makes repeated searches agree.
            std::stable_sort(found.begin(), found.end(), [&](const Document* a, const Document* b)
                             { return sortValue(*a, sortField) < sortValue(*b, sortField); });
            if (request.contains("search_after"))
            {
                const auto after = request["search_after"][0];
                // Only strictly greater values remain: after 5, the values 3, 5, 5 and 7 leave
                // just 7. Paging therefore reaches every document only if the sort field has no
                // duplicates across a page boundary.
                std::erase_if(found, [&](const Document* document) { return !(after < sortValue(*document, sortField)); });
            }
        }
        nlohmann::json hits = nlohmann::json::array();
        const auto size = request.value("size", 10ULL);
        // A size of 0 adds no hits and still reports the total, which is how a count is asked for.
        for (std::size_t i = 0; i < found.size() && hits.size() < size; ++i)
        {
            nlohmann::json hit {{"_index", found[i]->index},
                                {"_id", found[i]->id},
                                {"_score", 1.0},
                                {"_source", filterSource(found[i]->source, request)}};
            if (!sortField.empty())
            {
                hit["sort"] = nlohmann::json::array({sortValue(*found[i], sortField)});
            }
            hits.push_back(std::move(hit));
        }
        // Asking for exact totals bypasses the cap set by capTotalHits().
        const bool exact = request.value("track_total_hits", false) == true;
        const auto totals = exact ? nlohmann::json {{"value", count}, {"relation", "eq"}} : total(count);
        return {200, nlohmann::json {{"hits", {{"total", totals}, {"hits", hits}}}}.dump()};
    }

    Answer createPit(const std::vector<std::string>& indices)
    {
        // The documents are copied, so later writes and deletes do not show in this point in time.
        // Names are looked up as they are, without patterns, and one unknown name fails the
        // request before anything is created.
        std::vector<Document> snapshot;
        for (const auto& index : indices)
        {
            const auto it = m_indices.find(index);
            if (it == m_indices.end())
            {
                return notFound(index);
            }
            snapshot.insert(snapshot.end(), it->second.begin(), it->second.end());
        }
        const std::string id = "pit-" + std::to_string(++m_pitCounter);
        m_pits[id] = std::move(snapshot);
        return {200, nlohmann::json {{"pit_id", id}, {"creation_time", 0}}.dump()};
    }

    Answer searchPit(const nlohmann::json& request)
    {
        const auto it = m_pits.find(request["pit"]["id"].get<std::string>());
        if (it == m_pits.end())
        {
            return {404, R"({"error":{"type":"search_context_missing_exception","reason":"no such pit"}})"};
        }
        // Starts below position 0 so that the first page includes the first document.
        int64_t after = -1;
        if (request.contains("search_after"))
        {
            after = request["search_after"][0].get<int64_t>();
        }
        uint64_t count = 0;
        nlohmann::json hits = nlohmann::json::array();
        const auto size = request.value("size", 10ULL);
        const auto query = request.value("query", nlohmann::json {{"match_all", nlohmann::json::object()}});
        // The sort value is the position in the snapshot, counted over documents the query skips
        // too. With five matching documents and a size of 2, the pages hold positions 0 and 1,
        // then 2 and 3 after 1, then 4 after 3. The loop goes on once the page is full because the
        // total needs every match.
        for (std::size_t i = 0; i < it->second.size(); ++i)
        {
            const auto& document = it->second[i];
            if (!matches(query, document))
            {
                continue;
            }
            ++count;
            if (static_cast<int64_t>(i) > after && hits.size() < size)
            {
                hits.push_back({{"_index", document.index},
                                {"_id", document.id},
                                {"_score", nullptr},
                                {"_source", filterSource(document.source, request)},
                                {"sort", {i, document.id}}});
            }
        }
        return {200, nlohmann::json {{"pit_id", it->first}, {"hits", {{"total", total(count)}, {"hits", hits}}}}.dump()};
    }

    Answer deletePit(const nlohmann::json& request)
    {
        nlohmann::json results = nlohmann::json::array();
        for (const auto& id : request["pit_id"])
        {
            // An unknown id ends the request with 404, while the ids before it in the list are
            // already closed.
            if (m_pits.erase(id.get<std::string>()) == 0)
            {
                return {404, R"({"error":{"type":"resource_not_found_exception","reason":"no such pit"}})"};
            }
            results.push_back({{"successful", true}, {"pit_id", id}});
        }
        return {200, nlohmann::json {{"pits", results}}.dump()};
    }

    // One bulk item: create keeps an existing id (409), index replaces it unless it holds a newer
    // external version (409), delete answers 404 for an id it does not hold.
    int applyItem(const std::string& kind, const nlohmann::json& meta, const nlohmann::json* line)
    {
        const std::string index = meta.value("_index", "");
        // Items without an id get a generated one from a counter shared by all indices.
        const std::string id = meta.contains("_id") ? meta["_id"].get<std::string>()
                                                    : "auto-" + std::to_string(++m_autoIds);
        // The index is created by the first item that names it, even if that item is a delete or
        // is then refused.
        auto& stored = m_indices[index];
        auto* existing = stored.find(id);
        // Handled before the source is checked, because a delete has none.
        if (kind == "delete")
        {
            return stored.erase(id) ? 200 : 404;
        }
        // A missing or unreadable source refuses this item alone; the others in the bulk go on.
        if (line == nullptr || line->is_discarded())
        {
            return 400;
        }
        if (kind == "create")
        {
            if (existing != nullptr)
            {
                return 409;
            }
            stored.put({index, id, *line});
            return 201;
        }
        const uint64_t version = meta.value("version", 0ULL);
        if (existing != nullptr)
        {
            // With version 5 stored, an external 4 is refused while 5 and 6 are accepted, so
            // sending the same version again succeeds. Without that version type nothing is
            // compared, and the stored version becomes the one given, or 0.
            if (meta.value("version_type", "") == "external_gte" && version < existing->version)
            {
                return 409;
            }
            existing->source = *line;
            existing->version = version;
            return 200;
        }
        stored.put({index, id, *line, version});
        return 201;
    }

    Answer bulk(const std::string& body)
    {
        nlohmann::json items = nlohmann::json::array();
        bool errors = false;
        const auto lines = split(body, '\n');
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            if (lines[i].empty())
            {
                continue;
            }
            const auto action = nlohmann::json::parse(lines[i]);
            const auto kind = action.begin().key();
            const auto& meta = action.begin().value();
            std::optional<nlohmann::json> source;
            if (kind != "delete" && i + 1 < lines.size())
            {
                // Moves on to the source line so the loop does not read it as an action. Parsing
                // without exceptions gives a discarded value for bad JSON, which applyItem()
                // answers with 400.
                source = nlohmann::json::parse(lines[++i], nullptr, false);
            }
            int status = 0;
            if (!m_itemStatuses.empty())
            {
                status = m_itemStatuses.front();
                m_itemStatuses.pop_front();
            }
            // A 0 means that no status was set for this item. A preset 201 also goes through
            // applyItem(), so the reported status is the real outcome, such as 409 for an id that
            // already exists.
            if (status == 0 || status == 201)
            {
                status = applyItem(kind, meta, source ? &*source : nullptr);
            }
            nlohmann::json item {{"_index", meta.value("_index", "")}, {"_id", meta.value("_id", "")}, {"status", status}};
            // One failed item sets the flag for the whole answer, while the HTTP status stays 200,
            // so a client has to read the items to learn which failed. A delete of an unknown id
            // counts as a failure too.
            if (status >= 300)
            {
                errors = true;
                item["error"] = {{"type", "item_failure"}, {"reason", "status " + std::to_string(status)}};
            }
            items.push_back({{kind, item}});
        }
        return {200, nlohmann::json {{"took", 1}, {"errors", errors}, {"items", items}}.dump()};
    }

    void handle(Route route, const httplib::Request& req, httplib::Response& res)
    {
        // Requests are handled one at a time under this lock. It is a unique_lock because a
        // withheld bulk has to let go of it early.
        std::unique_lock lock(m_mutex);
        // Checked before anything is recorded, so a refused request uses up no scripted answer and
        // does not appear in calls().
        if (m_login && req.get_header_value("Authorization") != *m_login)
        {
            ++m_refusedLogins;
            res.status = 401;
            res.set_content(R"({"error":{"type":"security_exception","reason":"missing authentication credentials"},"status":401})",
                            "application/json");
            return;
        }
        const bool raw = route == Route::Bulk || route == Route::Root;
        // A bulk body is several JSON documents, one per line, and a root request has none to
        // parse, so both are kept as plain text.
        m_bodies[route].push_back(raw ? nlohmann::json(req.body) : nlohmann::json::parse(req.body, nullptr, false));
        Answer answer {500, "{}"};
        if (auto& queued = m_scripts[route]; !queued.empty())
        {
            answer = queued.front();
            queued.pop_front();
        }
        else
        {
            switch (route)
            {
                case Route::Bulk: answer = bulk(req.body); break;
                // The first capture of the path is the comma-separated list of index names.
                case Route::Search: answer = search(split(req.matches[1], ',', true), nlohmann::json::parse(req.body)); break;
                case Route::PitCreate: answer = createPit(split(req.matches[1], ',', true)); break;
                case Route::PitSearch: answer = searchPit(nlohmann::json::parse(req.body)); break;
                case Route::PitDelete: answer = deletePit(nlohmann::json::parse(req.body)); break;
                case Route::DeleteByQuery:
                case Route::UpdateByQuery:
                    answer = byQuery(route, split(req.matches[1], ',', true), nlohmann::json::parse(req.body));
                    break;
                case Route::Root: answer = {200, R"({"name":"fake","version":{"number":"0"}})"}; break;
            }
        }
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
        // The answer is sent only when this handler returns, so sleeping here holds it back after
        // the items were applied. The exchange clears the delay so that one bulk alone is held,
        // and unlocking first lets a client's retry and the test's own calls go on meanwhile.
        if (route == Route::Bulk && m_withhold.count() > 0)
        {
            const auto delay = std::exchange(m_withhold, std::chrono::milliseconds(0));
            lock.unlock();
            std::this_thread::sleep_for(delay);
        }
    }

    // Null while the indexer is down, which is how goDown() and comeUp() tell the two states
    // apart.
    std::unique_ptr<httplib::Server> m_server;
    int m_holder {-1};
    // Stays 0 until the first listen() and keeps its value from then on, through every goDown()
    // and comeUp().
    int m_port {0};
    std::thread m_thread;
    // Guards the stored documents, points in time, scripts, recorded bodies and one-time settings
    // below. It is mutable so that the const accessors can lock it.
    mutable std::mutex m_mutex;
    std::map<std::string, StoredIndex> m_indices;
    std::map<std::string, std::vector<Document>> m_pits;
    std::map<Route, std::deque<Answer>> m_scripts;
    std::map<Route, std::vector<nlohmann::json>> m_bodies;
    std::deque<int> m_itemStatuses;
    std::optional<uint64_t> m_totalCap;
    std::chrono::milliseconds m_withhold {0};
    std::atomic<int> m_pitCounter {0};
    std::optional<std::string> m_login;
    std::atomic<int> m_refusedLogins {0};
    uint64_t m_autoIds {0};
};
} // namespace fakeindexer
