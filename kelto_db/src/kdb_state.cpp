// Counters of the requests served and the time spent on each kind.
#include <kelto_db/kdb_state.h>

#include <cjson/cJSON.h>
#include <cstring>
#include <mutex>

#include <kelto_db/kdb_db.h>

namespace
{
// Keeps the daemon's request counts and the time spent per kind in one g_state, and turns them
// into a JSON report. The counting functions change it under g_state_mutex; kdb_create_state_json
// copies it under the same mutex and works on the copy. counts and times share the kdb_counter
// index, which lets breakdown build both halves of the report from one word table. kdb_elapsed
// measures a duration in the form kdb_state_add_time takes.
struct kdb_state_t
{
    int64_t start;
    uint64_t received;
    uint64_t global;
    uint64_t mitre;
    uint64_t counts[KDB_C_COUNT];
    struct timeval times[KDB_C_COUNT];
};

std::mutex g_state_mutex;
kdb_state_t g_state {};

void addTime(struct timeval& sum, const struct timeval& add)
{
    sum.tv_sec += add.tv_sec;
    sum.tv_usec += add.tv_usec;
    if (sum.tv_usec > 999999)
    {
        sum.tv_sec += sum.tv_usec / 1000000;
        sum.tv_usec %= 1000000;
    }
}

// Cuts off the part below a millisecond: 2 s and 345678 us become 2345.
uint64_t millis(const struct timeval& value)
{
    return static_cast<uint64_t>(value.tv_sec) * 1000 + static_cast<uint64_t>(value.tv_usec) / 1000;
}

// Builds the per-word object from counts or, with times set, from milliseconds. Takes the caller's
// copy, so it needs no lock. The caller owns the returned tree until it attaches it to another.
cJSON* breakdown(const kdb_state_t& state, bool times)
{
    cJSON* root = cJSON_CreateObject();
    cJSON* db = cJSON_AddObjectToObject(root, "db");
    if (times)
    {
        // Opening has a time but no count in the report, so it is added by hand and only here.
        cJSON_AddNumberToObject(db, "open", static_cast<double>(millis(state.times[KDB_C_OPEN])));
    }
    cJSON* tables = cJSON_AddObjectToObject(root, "tables");
    // Words in the vocabulary's order; the group names the object under "global_breakdown".
    for (const kdb_vocabulary::Word* word : kdb_vocabulary::kWords)
    {
        // A word without a group stays out of the breakdown, though its counter may still be
        // running.
        if (!word->group)
        {
            continue;
        }
        cJSON* parent = db;
        if (strcmp(word->group, "db") != 0)
        {
            // The first word of a group creates its object and later ones find it, so a group's
            // words need not be neighbours in the table.
            parent = cJSON_GetObjectItem(tables, word->group);
            if (!parent)
            {
                parent = cJSON_AddObjectToObject(tables, word->group);
            }
        }
        const kdb_counter counter = kdb_word_counter(*word);
        const uint64_t value = times ? millis(state.times[counter]) : state.counts[counter];
        cJSON_AddNumberToObject(parent, word->word, static_cast<double>(value));
    }
    return root;
}
} // namespace

void kdb_state_set_start_time(int64_t start)
{
    std::lock_guard lock(g_state_mutex);
    g_state.start = start;
}

void w_inc_queries_total(void)
{
    std::lock_guard lock(g_state_mutex);
    ++g_state.received;
}

// A total of its own: nothing here ties it to the sum of the per-word counts.
void w_inc_global(void)
{
    std::lock_guard lock(g_state_mutex);
    ++g_state.global;
}

void w_inc_mitre(void)
{
    std::lock_guard lock(g_state_mutex);
    ++g_state.mitre;
}

void kdb_state_inc(kdb_counter counter)
{
    std::lock_guard lock(g_state_mutex);
    // counter indexes the array unchecked, so callers must pass a value from 0 to KDB_C_COUNT - 1.
    ++g_state.counts[counter];
}

void kdb_state_add_time(kdb_counter counter, struct timeval duration)
{
    std::lock_guard lock(g_state_mutex);
    addTime(g_state.times[counter], duration);
}

struct timeval kdb_elapsed(const struct timeval* start)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timeval diff;
    // timersub borrows a second when needed: from 10.9 s to 12.1 s gives 1 s and 200000 us.
    timersub(&now, start, &diff);
    return diff;
}

// Clears the start time along with the counters.
void TEST_kdb_state_reset(void)
{
    std::lock_guard lock(g_state_mutex);
    g_state = kdb_state_t {};
}

cJSON* kdb_create_state_json(void)
{
    // Copied in one go, so all figures belong to the same moment and the counting threads do not
    // wait while the JSON is built.
    kdb_state_t state;
    {
        std::lock_guard lock(g_state_mutex);
        state = g_state;
    }
    struct timeval global {};
    for (int counter = KDB_C_OPEN; counter < KDB_C_GLOBAL_COUNT; ++counter)
    {
        // Summed before rounding: three counters of 600 us make 1 ms here, while the breakdown
        // shows 0 for each.
        addTime(global, state.times[counter]);
    }
    const uint64_t global_ms = millis(global);
    const uint64_t mitre_ms = millis(state.times[KDB_C_MITRE_SQL]);

    cJSON* root = cJSON_CreateObject();
    // Carries the start time as it was set, not the seconds elapsed since.
    cJSON_AddNumberToObject(root, "uptime", static_cast<double>(state.start));
    cJSON_AddNumberToObject(root, "timestamp", static_cast<double>(kdb_now()));
    cJSON_AddStringToObject(root, "name", "kelto-manager-db");
    cJSON* metrics = cJSON_AddObjectToObject(root, "metrics");

    cJSON* queries = cJSON_AddObjectToObject(metrics, "queries");
    cJSON_AddNumberToObject(queries, "received", static_cast<double>(state.received));
    cJSON* received = cJSON_AddObjectToObject(queries, "received_breakdown");
    cJSON_AddNumberToObject(received, "global", static_cast<double>(state.global));
    cJSON_AddItemToObject(received, "global_breakdown", breakdown(state, false));
    cJSON_AddNumberToObject(received, "mitre", static_cast<double>(state.mitre));
    cJSON* mitre = cJSON_AddObjectToObject(received, "mitre_breakdown");
    cJSON_AddNumberToObject(cJSON_AddObjectToObject(mitre, "db"), "sql",
                            static_cast<double>(state.counts[KDB_C_MITRE_SQL]));

    cJSON* time = cJSON_AddObjectToObject(metrics, "time");
    // Adds the two rounded values, so the global and mitre figures below add up to it exactly.
    cJSON_AddNumberToObject(time, "execution", static_cast<double>(global_ms + mitre_ms));
    cJSON* execution = cJSON_AddObjectToObject(time, "execution_breakdown");
    cJSON_AddNumberToObject(execution, "global", static_cast<double>(global_ms));
    cJSON_AddItemToObject(execution, "global_breakdown", breakdown(state, true));
    cJSON_AddNumberToObject(execution, "mitre", static_cast<double>(mitre_ms));
    cJSON* mitre_time = cJSON_AddObjectToObject(execution, "mitre_breakdown");
    cJSON_AddNumberToObject(cJSON_AddObjectToObject(mitre_time, "db"), "sql", static_cast<double>(mitre_ms));
    // The caller owns the tree and frees it with cJSON_Delete.
    return root;
}
