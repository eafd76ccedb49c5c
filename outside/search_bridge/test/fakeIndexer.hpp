#pragma once
// A small in-memory indexer on loopback for tests: bulk creation, searches by index and by
// point in time (sort by _shard_doc and _id, search_after), point-in-time creation and deletion,
// and scripted answers to make any call fail.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace fakeindexer
{
// Polls for up to two seconds, for what the indexer does in the background.
inline bool eventually(const std::function<bool()>& condition)
{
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

enum class Route
{
    Bulk,
    Search,
    PitCreate,
    PitSearch,
    PitDelete
};

struct Document
{
    std::string index;
    std::string id;
    nlohmann::json source;
};

class FakeIndexer
{
public:
    FakeIndexer()
    {
        m_server.Post(R"(/_bulk)", [this](const auto& req, auto& res) { handle(Route::Bulk, req, res); });
        m_server.Post(R"(/([^/]+)/_search/point_in_time)",
                      [this](const auto& req, auto& res) { handle(Route::PitCreate, req, res); });
        m_server.Post(R"(/([^/]+)/_search)", [this](const auto& req, auto& res) { handle(Route::Search, req, res); });
        m_server.Post(R"(/_search)", [this](const auto& req, auto& res) { handle(Route::PitSearch, req, res); });
        m_server.Delete(R"(/_search/point_in_time)",
                        [this](const auto& req, auto& res) { handle(Route::PitDelete, req, res); });
        m_server.set_tcp_nodelay(true);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
        {
            std::this_thread::yield();
        }
    }

    ~FakeIndexer()
    {
        m_server.stop();
        m_thread.join();
    }

    FakeIndexer(const FakeIndexer&) = delete;
    FakeIndexer& operator=(const FakeIndexer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // An index that exists without documents.
    void createIndex(const std::string& index)
    {
        std::lock_guard lock(m_mutex);
        m_indices.try_emplace(index);
    }

    void addDocument(const std::string& index, const std::string& id, nlohmann::json source)
    {
        std::lock_guard lock(m_mutex);
        m_indices[index].push_back({index, id, std::move(source)});
    }

    // Replaces the document with that id, or adds it.
    void setDocument(const std::string& index, const std::string& id, nlohmann::json source)
    {
        std::lock_guard lock(m_mutex);
        auto& stored = m_indices[index];
        for (auto& document : stored)
        {
            if (document.id == id)
            {
                document.source = std::move(source);
                return;
            }
        }
        stored.push_back({index, id, std::move(source)});
    }

    void removeDocument(const std::string& index, const std::string& id)
    {
        std::lock_guard lock(m_mutex);
        auto& stored = m_indices[index];
        std::erase_if(stored, [&](const Document& document) { return document.id == id; });
    }

    std::vector<Document> documents(const std::string& index) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_indices.find(index);
        return it == m_indices.end() ? std::vector<Document> {} : it->second;
    }

    // The next call of the route gets this answer as it is.
    void script(Route route, int status, std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_scripts[route].push_back({status, std::move(body)});
    }

    void failNext(Route route, int status, int times = 1)
    {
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
        std::lock_guard lock(m_mutex);
        m_withhold = delay;
    }

    // Status of the next bulk items, one per document, before the normal outcome applies.
    void failNextItems(std::vector<int> statuses)
    {
        std::lock_guard lock(m_mutex);
        m_itemStatuses.insert(m_itemStatuses.end(), statuses.begin(), statuses.end());
    }

    // Totals above the cap are reported as the cap with relation "gte".
    void capTotalHits(uint64_t cap)
    {
        std::lock_guard lock(m_mutex);
        m_totalCap = cap;
    }

    int calls(Route route) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_bodies.find(route);
        return it == m_bodies.end() ? 0 : static_cast<int>(it->second.size());
    }

    // Request bodies of the route, parsed (bulk bodies stay raw text in a JSON string).
    std::vector<nlohmann::json> requests(Route route) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_bodies.find(route);
        return it == m_bodies.end() ? std::vector<nlohmann::json> {} : it->second;
    }

    std::size_t openPits() const
    {
        std::lock_guard lock(m_mutex);
        return m_pits.size();
    }

    int pitsCreated() const { return m_pitCounter.load(); }

private:
    struct Answer
    {
        int status;
        std::string body;
    };

    static std::vector<std::string> split(const std::string& text, char separator, bool decode = false)
    {
        std::vector<std::string> parts;
        std::stringstream in(text);
        for (std::string part; std::getline(in, part, separator);)
        {
            parts.push_back(decode ? httplib::detail::decode_url(part, false) : part);
        }
        return parts;
    }

    static const nlohmann::json* field(const nlohmann::json& source, const std::string& dotted)
    {
        const nlohmann::json* current = &source;
        for (const auto& part : split(dotted, '.'))
        {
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
            const auto& expected = wanted.is_object() && wanted.contains("value") ? wanted["value"] : wanted;
            return value != nullptr && *value == expected;
        }
        if (query.contains("bool"))
        {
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
        return false;
    }

    static nlohmann::json filterSource(const nlohmann::json& source, const nlohmann::json& request)
    {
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
        std::vector<const Document*> found;
        for (const auto& index : indices)
        {
            const auto it = m_indices.find(index);
            if (it == m_indices.end())
            {
                return notFound(index);
            }
            for (const auto& document : it->second)
            {
                if (matches(request.value("query", nlohmann::json {{"match_all", nlohmann::json::object()}}), document))
                {
                    found.push_back(&document);
                }
            }
        }
        nlohmann::json hits = nlohmann::json::array();
        const auto size = request.value("size", 10ULL);
        for (std::size_t i = 0; i < found.size() && hits.size() < size; ++i)
        {
            hits.push_back({{"_index", found[i]->index},
                            {"_id", found[i]->id},
                            {"_score", 1.0},
                            {"_source", filterSource(found[i]->source, request)}});
        }
        return {200, nlohmann::json {{"hits", {{"total", total(found.size())}, {"hits", hits}}}}.dump()};
    }

    Answer createPit(const std::vector<std::string>& indices)
    {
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
        int64_t after = -1;
        if (request.contains("search_after"))
        {
            after = request["search_after"][0].get<int64_t>();
        }
        uint64_t count = 0;
        nlohmann::json hits = nlohmann::json::array();
        const auto size = request.value("size", 10ULL);
        const auto query = request.value("query", nlohmann::json {{"match_all", nlohmann::json::object()}});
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
            if (m_pits.erase(id.get<std::string>()) == 0)
            {
                return {404, R"({"error":{"type":"resource_not_found_exception","reason":"no such pit"}})"};
            }
            results.push_back({{"successful", true}, {"pit_id", id}});
        }
        return {200, nlohmann::json {{"pits", results}}.dump()};
    }

    Answer bulk(const std::string& body)
    {
        nlohmann::json items = nlohmann::json::array();
        bool errors = false;
        const auto lines = split(body, '\n');
        for (std::size_t i = 0; i + 1 < lines.size(); i += 2)
        {
            const auto action = nlohmann::json::parse(lines[i]);
            const auto& meta = action.begin().value();
            Document document {meta["_index"], meta["_id"], nlohmann::json::parse(lines[i + 1], nullptr, false)};
            int status = 201;
            if (!m_itemStatuses.empty())
            {
                status = m_itemStatuses.front();
                m_itemStatuses.pop_front();
            }
            auto& stored = m_indices[document.index];
            if (status == 201)
            {
                if (document.source.is_discarded())
                {
                    status = 400;
                }
                else
                {
                    for (const auto& existing : stored)
                    {
                        status = existing.id == document.id ? 409 : status;
                    }
                }
            }
            nlohmann::json item {{"_index", document.index}, {"_id", document.id}, {"status", status}};
            if (status == 201)
            {
                stored.push_back(std::move(document));
            }
            else
            {
                errors = true;
                item["error"] = {{"type", "item_failure"}, {"reason", "status " + std::to_string(status)}};
            }
            items.push_back({{action.begin().key(), item}});
        }
        return {200, nlohmann::json {{"took", 1}, {"errors", errors}, {"items", items}}.dump()};
    }

    void handle(Route route, const httplib::Request& req, httplib::Response& res)
    {
        std::unique_lock lock(m_mutex);
        const bool raw = route == Route::Bulk;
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
                case Route::Search: answer = search(split(req.matches[1], ',', true), nlohmann::json::parse(req.body)); break;
                case Route::PitCreate: answer = createPit(split(req.matches[1], ',', true)); break;
                case Route::PitSearch: answer = searchPit(nlohmann::json::parse(req.body)); break;
                case Route::PitDelete: answer = deletePit(nlohmann::json::parse(req.body)); break;
            }
        }
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
        if (route == Route::Bulk && m_withhold.count() > 0)
        {
            const auto delay = std::exchange(m_withhold, std::chrono::milliseconds(0));
            lock.unlock();
            std::this_thread::sleep_for(delay);
        }
    }

    httplib::Server m_server;
    int m_port {0};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<Document>> m_indices;
    std::map<std::string, std::vector<Document>> m_pits;
    std::map<Route, std::deque<Answer>> m_scripts;
    std::map<Route, std::vector<nlohmann::json>> m_bodies;
    std::deque<int> m_itemStatuses;
    std::optional<uint64_t> m_totalCap;
    std::chrono::milliseconds m_withhold {0};
    std::atomic<int> m_pitCounter {0};
};
} // namespace fakeindexer
