// The agents kept while client.keys is rebuilt (see unlisted_agents.h).
#include <tv_enroll/keys/unlisted_agents.h>

#include <algorithm>
#include <cstring>

namespace
{
// Keeps a plain list of agents, searched from front to back by id or name, with at most one added
// back per id. An agent is taken out while it is changed and put back if the change is undone.
// Nothing here locks, so callers hold the key table lock around each call.
std::vector<enrolld_unlisted_t> g_kept;

std::vector<enrolld_unlisted_t>::iterator byId(const char* id)
{
    return std::find_if(g_kept.begin(), g_kept.end(), [&](const enrolld_unlisted_t& kept) { return kept.id == id; });
}
} // namespace

void enrolld_unlisted_begin(void)
{
    g_kept.clear();
}

void enrolld_unlisted_list(std::vector<enrolld_unlisted_t> agents)
{
    g_kept = std::move(agents);
}

bool enrolld_unlisted_holds_name(const char* name, const char* except_id)
{
    return std::any_of(g_kept.begin(), g_kept.end(), [&](const enrolld_unlisted_t& kept) {
        // A null except_id exempts nobody; otherwise an agent may hold its own name without a
        // clash.
        return kept.name == name && (!except_id || kept.id != except_id);
    });
}

bool enrolld_unlisted_holds_id(const char* id)
{
    return byId(id) != g_kept.end();
}

bool enrolld_unlisted_take(const char* id, enrolld_unlisted_t* out)
{
    const auto found = byId(id);
    if (found == g_kept.end())
    {
        return false;
    }
    *out = std::move(*found);
    // The entry is moved to the caller before this, since erasing invalidates the iterator.
    g_kept.erase(found);
    return true;
}

void enrolld_unlisted_put_back(const enrolld_unlisted_t& agent)
{
    if (byId(agent.id.c_str()) == g_kept.end())
    {
        g_kept.push_back(agent);
    }
}
