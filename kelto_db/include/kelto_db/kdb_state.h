// kdb_state, the database daemon's query counters and times that "getstats" reports.
#pragma once
// Query counters and times of the text protocol, reported by "getstats".
#include <cstdint>
#include <sys/time.h>

#include <socket_vocabulary/kdb_vocabulary.h>

typedef struct cJSON cJSON;

// One counter and one time accumulator per entry: the open time (it has no counter),
// each word of kdb.sock's global database at its place in the vocabulary, then the
// mitre database's SQL.
typedef int kdb_counter;
constexpr kdb_counter KDB_C_OPEN = 0;
constexpr kdb_counter kdb_word_counter(const kdb_vocabulary::Word& word)
{
    return static_cast<kdb_counter>(1 + kdb_vocabulary::indexOf(word));
}
constexpr kdb_counter KDB_C_SQL = kdb_word_counter(kdb_vocabulary::kSql);
constexpr kdb_counter KDB_C_GLOBAL_COUNT = static_cast<kdb_counter>(1 + kdb_vocabulary::kWords.size());
constexpr kdb_counter KDB_C_MITRE_SQL = KDB_C_GLOBAL_COUNT;
constexpr kdb_counter KDB_C_COUNT = KDB_C_MITRE_SQL + 1;

void kdb_state_set_start_time(int64_t start);
void w_inc_queries_total(void);
void w_inc_global(void);
void w_inc_mitre(void);
void kdb_state_inc(kdb_counter counter);
void kdb_state_add_time(kdb_counter counter, struct timeval duration);
// Elapsed wall-clock time since start.
struct timeval kdb_elapsed(const struct timeval* start);
cJSON* kdb_create_state_json(void);
// Back to zero (tests).
void TEST_kdb_state_reset(void);
