// Remembered answers of changing kdb.sock requests by request id, for resends.
#include "kdb_resend.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include <socket_vocabulary/kdb_vocabulary.h>

#include "kdb_peer.h"

namespace
{
struct Served
{
    bool done {false};
    std::string answer;
};

struct Done
{
    std::string id;
    int64_t at;
};

std::mutex g_mutex;
std::condition_variable g_finished;
std::unordered_map<std::string, Served> g_served;
// Answered ids, oldest first: the ones past the window, or beyond the bytes held, go.
std::deque<Done> g_order;
size_t g_held = 0;

// Called with g_mutex held.
void forgetOld(int64_t now_ms)
{
    while (!g_order.empty() && (now_ms - g_order.front().at > KDB_RESEND_WINDOW_MS || g_held > KDB_RESEND_HELD_MAX))
    {
        const auto found = g_served.find(g_order.front().id);
        if (found != g_served.end())
        {
            g_held -= found->second.answer.size() + found->first.size();
            g_served.erase(found);
        }
        g_order.pop_front();
    }
}
} // namespace

std::string_view kdb_request_id(const char* request, size_t length)
{
    const size_t text = strnlen(request, length);
    if (text + 1 >= length)
    {
        return {};
    }
    const std::string_view id(request + text + 1, length - text - 1);
    if (id.size() > kdb_vocabulary::kRequestIdMax
        || id.find_first_not_of(kdb_vocabulary::kRequestIdDigits) != std::string_view::npos)
    {
        return {};
    }
    return id;
}

bool kdb_resend_answered(std::string_view id, char* answer)
{
    const std::string key(id);
    std::unique_lock lock(g_mutex);
    forgetOld(kdb_peer_clock_ms());
    if (g_served.try_emplace(key).second)
    {
        return false;
    }
    // Another worker runs the same id: its client resent it before the first answer went.
    auto found = g_served.end();
    g_finished.wait(lock, [&] {
        found = g_served.find(key);
        return found == g_served.end() || found->second.done;
    });
    if (found == g_served.end())
    {
        g_served.try_emplace(key);
        return false;
    }
    memcpy(answer, found->second.answer.c_str(), found->second.answer.size() + 1);
    return true;
}

void kdb_resend_done(std::string_view id, const char* answer)
{
    {
        std::lock_guard lock(g_mutex);
        const auto found = g_served.find(std::string(id));
        if (found == g_served.end())
        {
            return;
        }
        found->second.answer = answer;
        found->second.done = true;
        g_held += found->second.answer.size() + found->first.size();
        g_order.push_back({found->first, kdb_peer_clock_ms()});
    }
    g_finished.notify_all();
}
