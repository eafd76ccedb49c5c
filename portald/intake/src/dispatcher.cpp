// The event dispatcher thread: it empties the batch queue the workers fill, one agent
// per body, and is the daemon's only client of the engine's ingest socket.
#include <portald/intake/dispatcher.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include <portald/agent_status/agent_meta.h>
#include <portald/traffic_metrics/counters.h>
#include <portald/intake/batch_event.h>
#include <portald/intake/event_drops.h>
#include <portald/daemon_config/settings.h>
#include <shared/debug_op.h>
#include <shared/http_op.h>

namespace
{
constexpr const char* kDropPrefix = "Dropped";
constexpr const char* kDropSuffix = ": unable to connect with verdictd";

kelto_clock_t g_clock = kelto_clock_or_real(nullptr);
std::string g_socket = PORTALD_INGEST_SOCKET;
rem_drop_counter_t g_drops {};

constexpr int kEngineBusy = 503;
constexpr int kTooLarge = 413;
constexpr int64_t kBackoffCapMs = 30000;
constexpr int64_t kPostTimeoutMs = 5000;
constexpr int64_t kConnectTimeoutMs = 2000;

// A body the engine has not taken yet.
struct HeldBody
{
    bulk_t body;
    size_t events;
};

// Touched by the dispatcher thread alone.
struct DispatcherState
{
    uhttp_client* client = nullptr;
    int64_t next_attempt = 0;
    // Consecutive failed posts; only a post the engine takes ends the series.
    unsigned int failures = 0;
    bool offline = false;
    bool busy = false;
    // Bodies refused as busy or cut from one refused as too large, oldest first:
    // they go before anything newer.
    std::deque<HeldBody> held;
    // Events per body the engine's queue takes, learnt from its 413 answers; 0 while unknown.
    size_t batch_cap = 0;
};
DispatcherState g_state;

int64_t backoff(unsigned int failures)
{
    return std::min<int64_t>(500LL << std::min(failures, 6U), kBackoffCapMs);
}

uhttp_client* newClient()
{
    uhttp_client_options_t options {};
    options.socket_path = g_socket.c_str();
    options.url = "http://localhost/events/enriched";
    options.content_type = "application/x-wev1";
    options.user_agent = "kelto-manager-portald/1.0";
    options.timeout_ms = kPostTimeoutMs;
    options.connect_timeout_ms = kConnectTimeoutMs;
    return uhttp_client_new(&options);
}

void addText(cJSON* object, const char* name, const char* value)
{
    if (value != nullptr)
    {
        cJSON_AddStringToObject(object, name, value);
    }
}

bool defined(const char* value)
{
    return value != nullptr && strcmp(value, "undefined") != 0;
}

// {"kelto": {"agent": {...}, "cluster": {...}}} for one agent; null when it cannot be built.
char* header(const char* agentId)
{
    agent_meta_t meta {};
    const bool cached = agent_meta_snapshot_str(agentId, &meta) == 0;
    cJSON* root = cJSON_CreateObject();
    cJSON* kelto = cJSON_AddObjectToObject(root, "kelto");
    cJSON* agent = cJSON_AddObjectToObject(kelto, "agent");
    cJSON* host = cJSON_AddObjectToObject(agent, "host");
    cJSON* os = cJSON_AddObjectToObject(host, "os");
    if (cached)
    {
        addText(os, "name", meta.os_name);
        addText(os, "version", meta.os_version);
        addText(os, "platform", meta.os_platform);
        addText(os, "type", meta.os_type != nullptr ? meta.os_type : platform_family_type(meta.os_platform));
        addText(host, "architecture", meta.architecture);
        addText(host, "hostname", meta.hostname);
    }
    addText(agent, "id", agentId);
    if (cached)
    {
        addText(agent, "name", meta.name);
        addText(agent, "version", meta.version);
        bool any = false;
        for (size_t i = 0; i < meta.group_count; ++i)
        {
            any = any || (meta.groups[i] != nullptr && meta.groups[i][0] != '\0');
        }
        if (any)
        {
            cJSON* groups = cJSON_AddArrayToObject(agent, "groups");
            for (size_t i = 0; i < meta.group_count; ++i)
            {
                if (meta.groups[i] != nullptr && meta.groups[i][0] != '\0')
                {
                    cJSON_AddItemToArray(groups, cJSON_CreateString(meta.groups[i]));
                }
            }
        }
    }
    if (defined(portald_cluster_name) || defined(portald_node_name))
    {
        cJSON* cluster = cJSON_AddObjectToObject(kelto, "cluster");
        if (defined(portald_cluster_name))
        {
            cJSON_AddStringToObject(cluster, "name", portald_cluster_name);
        }
        if (defined(portald_node_name))
        {
            cJSON_AddStringToObject(cluster, "node", portald_node_name);
        }
    }
    agent_meta_clear(&meta);
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    return text;
}

// Counts the events of a body the engine did not take into the drop record.
void countLost(size_t events)
{
    for (size_t i = 0; i < events; ++i)
    {
        rem_inc_recv_events_failed();
    }
    g_drops.count(events);
}
} // namespace

int bulk_reserve(bulk_t* bulk, size_t additional)
{
    if (bulk->cap >= bulk->len + additional)
    {
        return 0;
    }
    const size_t needed = bulk->len + additional;
    size_t capacity = bulk->cap;
    if (capacity == 0)
    {
        capacity = 4096;
        if (capacity < needed)
        {
            capacity = 8192;
        }
    }
    while (capacity < needed)
    {
        capacity *= 2;
    }
    char* data = static_cast<char*>(realloc(bulk->data, capacity));
    if (data == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    bulk->data = data;
    bulk->cap = capacity;
    return 0;
}

void bulk_init(bulk_t* bulk, size_t capacity)
{
    bulk->data = nullptr;
    bulk->len = 0;
    bulk->cap = 0;
    if (capacity > 0)
    {
        bulk_reserve(bulk, capacity);
    }
}

void bulk_free(bulk_t* bulk)
{
    free(bulk->data);
    bulk->data = nullptr;
    bulk->len = 0;
    bulk->cap = 0;
}

int bulk_append(bulk_t* bulk, const char* bytes, size_t length)
{
    if (bulk_reserve(bulk, length) != 0)
    {
        return -1;
    }
    memcpy(bulk->data + bulk->len, bytes, length);
    bulk->len += length;
    return 0;
}

int bulk_append_fmt(bulk_t* bulk, const char* format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    const int needed = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0)
    {
        return -1;
    }
    if (static_cast<size_t>(needed) < sizeof small)
    {
        return bulk_append(bulk, small, static_cast<size_t>(needed));
    }
    std::string large(static_cast<size_t>(needed) + 1, '\0');
    va_start(args, format);
    vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    return bulk_append(bulk, large.data(), static_cast<size_t>(needed));
}

const char* platform_family_type(const char* platform)
{
    if (platform == nullptr)
    {
        return nullptr;
    }
    if (strcmp(platform, "windows") == 0)
    {
        return "windows";
    }
    if (strcmp(platform, "darwin") == 0)
    {
        return "macos";
    }
    if (strcmp(platform, "bsd") == 0 || strcmp(platform, "unix") == 0 || strcmp(platform, "Unix") == 0)
    {
        return "unix";
    }
    return "linux";
}

void rr_collect_one(void* item, void* context)
{
    auto* event = static_cast<rem_event_t*>(item);
    auto* ctx = static_cast<rr_collect_ctx_t*>(context);
    const char* id = ctx->agent_id != nullptr ? ctx->agent_id : "?";
    if (!ctx->header_written)
    {
        char* text = ctx->agent_id != nullptr ? header(ctx->agent_id) : nullptr;
        if (text != nullptr && bulk_append_fmt(ctx->bulk, "H %s\n", text) == 0)
        {
            ctx->header_written = 1;
        }
        else
        {
            mwarn("Unable to append header for agent '%s'", id);
        }
        cJSON_free(text);
    }
    bool ok = bulk_append(ctx->bulk, "E ", 2) == 0;
    const char* text = event->data;
    const size_t length = event->size;
    for (size_t i = 0; ok && i < length; ++i)
    {
        ok = bulk_append(ctx->bulk, text + i, 1) == 0;
        if (ok && text[i] == '\n' && i + 1 < length)
        {
            ok = bulk_append(ctx->bulk, " ", 1) == 0;
        }
    }
    ok = ok && bulk_append(ctx->bulk, "\n", 1) == 0;
    if (!ok)
    {
        mwarn("Unable to append event for agent '%s'", id);
    }
    event_item_free(event);
}

void rem_drop_event(void* event, void*)
{
    rem_log_events_dropped(&g_drops, kDropPrefix, kDropSuffix);
    rem_inc_recv_events_failed();
    event_item_free(event);
}

void TEST_rem_dispatch_set_clock(const kelto_clock_t* clock)
{
    g_clock = kelto_clock_or_real(clock);
}

void TEST_rem_dispatch_set_socket(const char* path)
{
    g_socket = path != nullptr ? path : PORTALD_INGEST_SOCKET;
}

namespace
{
void releaseHeld(DispatcherState& state)
{
    for (HeldBody& part : state.held)
    {
        bulk_free(&part.body);
    }
    state.held.clear();
}

size_t heldEvents(const DispatcherState& state)
{
    size_t events = 0;
    for (const HeldBody& part : state.held)
    {
        events += part.events;
    }
    return events;
}

// Cuts a body into bodies of at most `most` events, each behind the body's header
// line. An event starts a line with "E "; its continuation lines start with a blank.
std::vector<HeldBody> cut(const bulk_t& body, size_t most)
{
    const std::string_view text(body.data, body.len);
    size_t first = 0;
    if (text.substr(0, 2) == "H ")
    {
        first = text.find('\n');
        first = first == std::string_view::npos ? text.size() : first + 1;
    }
    const std::string_view header = text.substr(0, first);
    std::vector<HeldBody> parts;
    size_t start = first;
    size_t count = 0;
    for (size_t at = first; at < text.size();)
    {
        const size_t separator = text.find("\nE ", at);
        const size_t next = separator == std::string_view::npos ? text.size() : separator + 1;
        ++count;
        if (count == most || next == text.size())
        {
            HeldBody part {bulk_t {}, count};
            bulk_init(&part.body, header.size() + (next - start));
            bulk_append(&part.body, header.data(), header.size());
            bulk_append(&part.body, text.data() + start, next - start);
            parts.push_back(part);
            start = next;
            count = 0;
        }
        at = next;
    }
    return parts;
}

bool isHeldFront(const DispatcherState& state, const bulk_t& body)
{
    return !state.held.empty() && &body == &state.held.front().body;
}

void taken(DispatcherState& state, bulk_t& body)
{
    rem_flush_events_dropped(&g_drops, kDropPrefix, kDropSuffix, 1);
    state.failures = 0;
    state.next_attempt = 0;
    state.offline = false;
    state.busy = false;
    if (isHeldFront(state, body))
    {
        bulk_free(&body);
        state.held.pop_front();
    }
}

// The engine's queue can never take this many events at once: the body goes again
// in halves, and so do later bodies of that size, until the parts fit.
void tooLarge(DispatcherState& state, bulk_t& body, size_t events)
{
    const bool held = isHeldFront(state, body);
    if (events < 2)
    {
        mwarn("verdictd refused %zu event(s) as larger than its queue takes (http=%d). Dropping them.", events,
              kTooLarge);
        for (size_t i = 0; i < events; ++i)
        {
            rem_inc_recv_events_failed();
        }
        if (held)
        {
            bulk_free(&body);
            state.held.pop_front();
        }
        return;
    }
    const size_t half = (events + 1) / 2;
    if (state.batch_cap == 0 || half < state.batch_cap)
    {
        state.batch_cap = half;
        mwarn("verdictd refused a body of %zu event(s) as larger than its queue takes (http=%d). Sending at most %zu "
              "event(s) per body.",
              events, kTooLarge, half);
    }
    std::vector<HeldBody> parts = cut(body, half);
    if (held)
    {
        bulk_free(&body);
        state.held.pop_front();
    }
    state.held.insert(state.held.begin(), parts.begin(), parts.end());
    state.next_attempt = 0;
}

// A body refused as busy is kept and goes again when the engine's Retry-After says,
// or after our own back-off when it says nothing; never later than the back-off's cap.
// A connect that found the socket's backlog full is such a refusal, without Retry-After.
void busy(DispatcherState& state, bulk_t& body, size_t events, const uhttp_response_t& response)
{
    const bool backlogFull = response.connect_busy != 0;
    if (state.busy)
    {
        if (backlogFull)
        {
            mdebug1("verdictd still busy: its socket's backlog is full, %zu event(s) kept.", events);
        }
        else
        {
            mdebug1("verdictd still busy: POST refused (http=%d), %zu event(s) kept.", kEngineBusy, events);
        }
    }
    else if (backlogFull)
    {
        mwarn("verdictd busy: its socket's backlog is full. Keeping %zu event(s) to send them again.", events);
    }
    else
    {
        mwarn("verdictd busy? POST refused (http=%d). Keeping %zu event(s) to send them again.", kEngineBusy, events);
    }
    state.busy = true;
    if (!isHeldFront(state, body))
    {
        state.held.push_back(HeldBody {body, events});
        body = bulk_t {};
    }
    const int64_t wait = response.retry_after_s > 0 ? std::min(response.retry_after_s * 1000, kBackoffCapMs)
                                                    : backoff(state.failures);
    state.next_attempt = g_clock.steady_ms() + wait;
}

void offline(DispatcherState& state, bulk_t& body, size_t events, int rc, const uhttp_response_t& response)
{
    if (state.offline)
    {
        mdebug1("verdictd still offline: POST failed (rc=%d, http=%ld, curl=%d).", rc,
                static_cast<long>(response.http_status), response.curl_code);
    }
    else
    {
        mwarn("verdictd offline? POST failed (rc=%d, http=%ld, curl=%d). Dropping events until recovery.", rc,
              static_cast<long>(response.http_status), response.curl_code);
    }
    countLost(isHeldFront(state, body) ? heldEvents(state) : events + heldEvents(state));
    releaseHeld(state);
    uhttp_client_free(state.client);
    state.client = nullptr;
    state.offline = true;
    state.busy = false;
    state.next_attempt = g_clock.steady_ms() + backoff(state.failures);
}

// Posts one agent's body: either the oldest held one or one just collected, which
// is held when the engine asks for it again.
void deliver(DispatcherState& state, bulk_t& body, size_t events)
{
    uhttp_response_t response {};
    const int rc = uhttp_post(state.client, body.data, body.len, &response);
    if (rc == 0)
    {
        taken(state, body);
        return;
    }
    if (rc == kTooLarge)
    {
        tooLarge(state, body, events);
        return;
    }
    ++state.failures;
    if (rc == kEngineBusy || response.connect_busy != 0)
    {
        busy(state, body, events, response);
        return;
    }
    offline(state, body, events, rc, response);
}
} // namespace

namespace
{
// Waits of the dispatcher thread end this often, so that a stop is seen at once.
constexpr int64_t kWaitSliceMs = 200;

// Until when a stop forwards what is left (monotonic ms of the dispatcher's clock);
// 0 while the daemon runs.
std::atomic<int64_t> g_drain_until {0};
std::atomic<size_t> g_unhandled {0};
std::atomic<bool> g_thread_running {false};
std::mutex g_stop_lock;
std::condition_variable g_stopped;
bool g_drained = false;

// A real-time deadline `ms` from now; the queue's waits take no other clock.
timespec realDeadline(int64_t ms)
{
    timespec at {};
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += static_cast<time_t>(ms / 1000);
    at.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (at.tv_nsec >= 1000000000L)
    {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// One agent's queued events in one body, delivered; nothing when no agent had any
// before the deadline (null: wait for one).
void collectAndDeliver(DispatcherState& state, batch_queue* event_queue, const timespec* deadline)
{
    bulk_t bulk {};
    bulk_init(&bulk, 8192);
    rr_collect_ctx_t context {nullptr, 0, &bulk};
    // The queue names the agent before it hands out the first event.
    const size_t drained =
        batch_queue_drain_next_ex(event_queue, deadline, rr_collect_one, &context, &context.agent_id);
    if (drained > 0 && bulk.len > 0)
    {
        if (state.batch_cap != 0 && drained > state.batch_cap)
        {
            const std::vector<HeldBody> parts = cut(bulk, state.batch_cap);
            state.held.insert(state.held.end(), parts.begin(), parts.end());
            deliver(state, state.held.front().body, state.held.front().events);
        }
        else
        {
            deliver(state, bulk, drained);
        }
    }
    bulk_free(&bulk);
}

void dispatchOnce(batch_queue* event_queue, const timespec* deadline)
{
    DispatcherState& state = g_state;
    const int64_t now = g_clock.steady_ms();
    if (!state.held.empty())
    {
        // Newer events wait in the batch queue meanwhile.
        if (now < state.next_attempt)
        {
            g_clock.pause_ms(deadline == nullptr ? state.next_attempt - now
                                                 : std::min(state.next_attempt - now, kWaitSliceMs));
            return;
        }
        deliver(state, state.held.front().body, state.held.front().events);
        return;
    }
    if (state.client == nullptr)
    {
        if (now < state.next_attempt)
        {
            batch_queue_drain_next_ex(event_queue, deadline, rem_drop_event, nullptr, nullptr);
            return;
        }
        // Making a client connects nothing: the failures stand until a post is taken.
        state.client = newClient();
        if (state.client == nullptr)
        {
            if (batch_queue_drain_next_ex(event_queue, deadline, rem_drop_event, nullptr, nullptr) == 0)
            {
                g_clock.pause_ms(200);
            }
            ++state.failures;
            state.next_attempt = now + backoff(state.failures);
            return;
        }
    }
    collectAndDeliver(state, event_queue, deadline);
}
} // namespace

void TEST_rem_dispatch_once(batch_queue* event_queue)
{
    dispatchOnce(event_queue, nullptr);
}

size_t rem_dispatch_drain(batch_queue* event_queue, int64_t until_ms, size_t unhandled)
{
    DispatcherState& state = g_state;
    for (;;)
    {
        const int64_t now = g_clock.steady_ms();
        if ((state.held.empty() && batch_queue_empty(event_queue)) || now >= until_ms)
        {
            break;
        }
        if (now < state.next_attempt)
        {
            // Nothing goes before the engine's next chance; what cannot go by the end stays counted below.
            if (state.next_attempt >= until_ms)
            {
                break;
            }
            g_clock.pause_ms(state.next_attempt - now);
            continue;
        }
        if (!state.held.empty())
        {
            deliver(state, state.held.front().body, state.held.front().events);
            continue;
        }
        if (state.client == nullptr && (state.client = newClient()) == nullptr)
        {
            ++state.failures;
            state.next_attempt = now + backoff(state.failures);
            continue;
        }
        const timespec at_once = realDeadline(0);
        collectAndDeliver(state, event_queue, &at_once);
    }
    size_t left = heldEvents(state) + unhandled;
    const timespec at_once = realDeadline(0);
    const auto discard = [](void* event, void*) { event_item_free(event); };
    for (;;)
    {
        const size_t taken = batch_queue_drain_next_ex(event_queue, &at_once, discard, nullptr, nullptr);
        if (taken == 0)
        {
            break;
        }
        left += taken;
    }
    if (left > 0)
    {
        mwarn("Stopping with %zu event(s) not forwarded to verdictd: they are lost.", left);
        for (size_t i = 0; i < left; ++i)
        {
            rem_inc_recv_events_failed();
        }
    }
    releaseHeld(state);
    return left;
}

void rem_dispatch_stop(int64_t drain_ms, size_t unhandled)
{
    if (!g_thread_running.load())
    {
        return;
    }
    g_unhandled.store(unhandled);
    g_drain_until.store(g_clock.steady_ms() + drain_ms);
    std::unique_lock lock(g_stop_lock);
    // A post under way when the drain time ends still takes its own time-outs.
    g_stopped.wait_for(lock, std::chrono::milliseconds(drain_ms + kPostTimeoutMs + kConnectTimeoutMs),
                       [] { return g_drained; });
}

void rem_dispatch_report_drops(int stopping)
{
    rem_flush_events_dropped(&g_drops, kDropPrefix, kDropSuffix, stopping);
}

void TEST_rem_dispatch_reset(void)
{
    uhttp_client_free(g_state.client);
    releaseHeld(g_state);
    g_state = DispatcherState {};
    portald::common::ProcessLogThrottle::TEST_forgetAll();
    g_drops.window_start.store(0);
}

void* dispach_events_thread(void* event_queue)
{
    auto* queue = static_cast<batch_queue*>(event_queue);
    g_thread_running.store(true);
    while (g_drain_until.load() == 0)
    {
        const timespec slice = realDeadline(kWaitSliceMs);
        dispatchOnce(queue, &slice);
    }
    rem_dispatch_drain(queue, g_drain_until.load(), g_unhandled.load());
    {
        std::lock_guard lock(g_stop_lock);
        g_drained = true;
    }
    g_stopped.notify_all();
    // The process ends now; nothing more goes to the engine.
    return nullptr;
}
