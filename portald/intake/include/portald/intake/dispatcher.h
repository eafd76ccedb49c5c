// The event dispatcher of dispatcher.cpp and its body builder, run by start-up and the
// message workers' stop, driven cycle by cycle by dispatcher_test and the bench.
#pragma once
// The event dispatcher: one agent's queued events per POST to the engine's ingest
// socket, behind one "H " header line from the metadata cache; while the engine is
// unreachable events are dropped and counted, with exponential back-off. A body the
// engine refuses as busy (503, or a connect that found its socket's backlog full
// through the client's retries) is kept and sent again when its Retry-After says; one
// it refuses as larger than its queue takes (413) is sent again in parts that fit.
#include <cstddef>
#include <cstdint>

#include <kelto_clock/kelto_clock.h>
#include <kelto_paths/kelto_paths.h>
#include <shared/batch_queue_op.h>

#define PORTALD_INGEST_SOCKET KELTO_ENGINE_INGEST_HTTP_SOCK

typedef struct bulk_t
{
    char* data;
    size_t len;
    size_t cap;
} bulk_t;

int bulk_reserve(bulk_t* bulk, size_t additional);
void bulk_init(bulk_t* bulk, size_t capacity);
void bulk_free(bulk_t* bulk);
int bulk_append(bulk_t* bulk, const char* bytes, size_t length);
int bulk_append_fmt(bulk_t* bulk, const char* format, ...) __attribute__((format(printf, 2, 3)));

const char* platform_family_type(const char* platform);

// One cycle's body.
typedef struct rr_collect_ctx_t
{
    const char* agent_id;
    int header_written;
    bulk_t* bulk;
} rr_collect_ctx_t;
void rr_collect_one(void* event, void* context);
void rem_drop_event(void* event, void* context);

// The dispatcher's clocks: monotonic milliseconds and a pause (tests replace both).
void TEST_rem_dispatch_set_clock(const kelto_clock_t* clock);
// Where the bodies go (tests point it at their own receiver; null restores the default).
void TEST_rem_dispatch_set_socket(const char* path);

// One turn of the dispatcher (tests drive it); the thread runs it until a stop.
void TEST_rem_dispatch_once(batch_queue* event_queue);
// A stop's last turns: forwards the held bodies and the queue until both are empty or
// the dispatcher's clock reaches `until_ms`, and logs and counts as failed what is left
// (returned) with the `unhandled` frames the stop lost before they reached the queue.
size_t rem_dispatch_drain(batch_queue* event_queue, int64_t until_ms, size_t unhandled);
// Has the dispatcher thread drain for at most `drain_ms` and waits for it (its post under
// way included); returns at once when the thread never started. `unhandled` as above.
void rem_dispatch_stop(int64_t drain_ms, size_t unhandled);
// Reports the events dropped since the last report: once the report interval has
// passed, or at once when stopping.
void rem_dispatch_report_drops(int stopping);
// Back to no client, no failures and no drops; forgets every throttled line (tests).
void TEST_rem_dispatch_reset(void);
void* dispach_events_thread(void* event_queue);
