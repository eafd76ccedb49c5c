// Control messages of legacy agents: checked for a message worker, then saved to the
// database daemon by the control worker, which also queues agents for the shared-file
// senders and files request answers with the relay.
#include <portald/agent_status/control_msg.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cjson/cJSON.h>

#include <config/mconf_config.h>
#include <daemon_clients/agent_requests.h>
#include <daemon_clients/keltodb_op.h>
#include <daemon_clients/keltodb_queries_op.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <portald/agent_status/agent_meta.h>
#include <portald/traffic_metrics/counters.h>
#include <portald/kdb_link/kdb_link.h>
#include <portald/network/sender.h>
#include <portald/relay/relay.h>
#include <portald/daemon_config/settings.h>
#include <portald/shared_groups/group_assign.h>
#include <portald/shared_groups/shared_files.h>
#include <shared/agent_op.h>
#include <shared/debug_op.h>
#include <shared/mutex_op.h>
#include <shared/utf8_op.h>
#include <shared/version_op.h>
#include <tv_net/tv_net.h>

// Turns a legacy agent's control message into database state and, when its group's files differ,
// into work for the shared-file senders. validate_control_msg() sorts messages and settles request
// answers itself. save_controlmsg() answers refused startups, moves only the connection status for
// startups, shutdowns and repeats, and otherwise parses and stores the whole keep-alive. Between
// messages the state lives in pending_data, one record per agent with its last text, group and
// checksums; its mutex is released for database and cluster calls and taken again for each change.
// manager_init() must run first.
pthread_mutex_t pending_data_mutex = PTHREAD_MUTEX_INITIALIZER;
TVHash* pending_data = nullptr;
linked_queue* pending_queue = nullptr;

namespace
{
// The final blank is part of both texts. A startup is matched by this prefix, as a JSON object may
// follow, while a shutdown must equal its text as a whole.
constexpr char kStartup[] = "agent startup ";
constexpr char kShutdown[] = "agent shutdown ";

// Serves as the table's release function and for a record that could not be added. The checksums
// are arrays inside the record and need no freeing.
void freePending(void* data)
{
    auto* record = static_cast<pending_data_t*>(data);
    if (record != nullptr)
    {
        free(record->message);
        free(record->group);
        free(record);
    }
}

char* copy(const char* text)
{
    char* out = strdup(text);
    if (out == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return out;
}

// Outside a worker node the status is plainly synced. On a worker, request asks for a full
// synchronization, used after a startup or a changed checksum; otherwise only the keep-alive is to
// be passed on.
const char* syncStatus(bool request)
{
    return !portald_worker_node ? kdb_vocabulary::sync_status::kSynced
        : request               ? kdb_vocabulary::sync_status::kSyncReq
                                : kdb_vocabulary::sync_status::kSyncReqKeepalive;
}

// The counterpart of syncStatus() for changes that touch only the connection status or the status
// code.
const char* statusSync()
{
    return portald_worker_node ? kdb_vocabulary::sync_status::kSyncReqStatus : kdb_vocabulary::sync_status::kSynced;
}

void peerText(const agent_keyentry_t* key, char* out, size_t size)
{
    // An address of another family leaves the text empty, which the log lines can still print.
    out[0] = '\0';
    if (key->peer_address.ss_family == AF_INET)
    {
        get_ipv4_string(&reinterpret_cast<const struct sockaddr_in*>(&key->peer_address)->sin_addr, out, size);
    }
    else if (key->peer_address.ss_family == AF_INET6)
    {
        get_ipv6_string(&reinterpret_cast<const struct sockaddr_in6*>(&key->peer_address)->sin6_addr, out, size);
    }
}

// The JSON object that begins at the first "{", or null.
cJSON* startupJson(const char* text)
{
    // Whatever precedes the brace is skipped, so the whole startup message can be passed in. The
    // caller deletes the object.
    const char* brace = strchr(text, '{');
    return brace != nullptr ? cJSON_Parse(brace) : nullptr;
}

// Major and minor above the manager's (the patch level is not compared).
bool versionTooHigh(const char* version)
{
    // The comparison is negative when the manager's version is the lower one. The setting lifts
    // only this limit: a startup whose JSON lacks a version is refused all the same.
    return !portald_remote.allow_higher_versions && compare_versions(PORTALD_MANAGER_VERSION, version, false) < 0;
}

// The keep-alive cut after its last newline; false when it holds none.
bool cutKeepalive(std::string& text)
{
    const size_t last = text.rfind('\n');
    if (last == std::string::npos)
    {
        return false;
    }
    // The newline itself is kept: "a\nb\nrest" becomes "a\nb\n". A text already cut by
    // validate_control_msg() comes through unchanged.
    text.resize(last + 1);
    return true;
}

bool isLabel(char c)
{
    return c == '!' || c == '"' || c == '#';
}

// The group the database gives the agent, else one assigned from the keep-alive's
// "merged.mg" line; a new text or null.
char* lookfor_agent_group(const char* agent_id, const std::string& msg, int* kdb_sock)
{
    const int id = atoi(agent_id);
    char* group = nullptr;
    // The database is asked first; when it cannot be opened or names no group, the keep-alive's
    // own lines decide.
    if (rem_kdb_open(kdb_sock))
    {
        group = kdb_get_agent_group(id, kdb_sock);
        rem_kdb_after(kdb_sock, group != nullptr);
    }
    if (group != nullptr)
    {
        mdebug2("Agent '%s' group is '%s'", agent_id, group);
        return group;
    }
    // The first line is not a file line and is skipped, and so are the label lines after it.
    size_t start = msg.find('\n');
    if (start == std::string::npos)
    {
        return nullptr;
    }
    ++start;
    while (start < msg.size() && isLabel(msg[start]))
    {
        const size_t end = msg.find('\n', start);
        if (end == std::string::npos)
        {
            merror("Invalid message from agent ID '%s' (strchr \\n)", agent_id);
            return nullptr;
        }
        start = end + 1;
    }
    // The remaining lines read "checksum name". save_controlmsg() passes a text that ends in a
    // newline, so each line that starts here also has its end.
    while (start < msg.size())
    {
        const size_t end = msg.find('\n', start);
        if (end == std::string::npos)
        {
            merror("Invalid message from agent ID '%s' (strchr \\n)", agent_id);
            return nullptr;
        }
        const std::string line = msg.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && isLabel(line[0]))
        {
            continue;
        }
        // An empty line has no blank either and ends the search with an error.
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
        {
            merror("Invalid message from agent ID '%s' (strchr ' ')", agent_id);
            return nullptr;
        }
        // All after the first blank must equal the name. From "ab12 merged.mg", with the blank at
        // 4, the checksum is "ab12".
        if (line.compare(blank + 1, std::string::npos, SHARED_FILE_NAME) != 0)
        {
            continue;
        }
        const std::string checksum = line.substr(0, blank);
        // A worker node does not assign groups itself but asks the master. Either answer may be
        // null, which the cJSON calls below accept.
        cJSON* answer = portald_worker_node ? assign_group_to_agent_worker(agent_id, checksum.c_str())
                                            : assign_group_to_agent(agent_id, checksum.c_str());
        const cJSON* assigned = cJSON_GetObjectItem(answer, "group");
        if (cJSON_IsString(assigned) && assigned->valuestring[0] != '\0')
        {
            group = copy(assigned->valuestring);
        }
        else
        {
            merror("Agent '%s' invalid or empty group assigned.", agent_id);
        }
        cJSON_Delete(answer);
        // The first matching line settles the matter: later ones are not tried, even when no group
        // was assigned.
        return group;
    }
    return nullptr;
}

// To be called with pending_data_mutex held. The table owns the record, so the pointer must not be
// used once the mutex is released. A new record is all zeros: no text, no group, empty checksums
// and not queued.
pending_data_t* pendingRecord(const char* agent_id)
{
    auto* record = static_cast<pending_data_t*>(TVHash_Get(pending_data, agent_id));
    if (record != nullptr)
    {
        return record;
    }
    record = static_cast<pending_data_t*>(calloc(1, sizeof(pending_data_t)));
    if (record == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    // The table takes the record only when the result is 2; otherwise it is freed here and the
    // caller gets null.
    if (TVHash_Add(pending_data, agent_id, record) != 2)
    {
        merror("Couldn't add pending data into hash table.");
        freePending(record);
        return nullptr;
    }
    return record;
}

// Derives the type only when the message gave a platform but no type. "darwin" becomes "macos",
// and a platform not listed, such as "ubuntu", counts as "linux".
void setOsType(agent_os_data_t* os)
{
    if (os == nullptr || os->os_platform == nullptr || os->os_type != nullptr)
    {
        return;
    }
    const char* platform = os->os_platform;
    const char* type = strcmp(platform, "windows") == 0 ? "windows"
                       : strcmp(platform, "darwin") == 0 ? "macos"
                       : strcmp(platform, "bsd") == 0 || strcmp(platform, "unix") == 0 || strcmp(platform, "Unix") == 0
                           ? "unix"
                           : "linux";
    os->os_type = copy(type);
}
} // namespace

int validate_control_msg(const agent_keyentry_t* key, char* msg, size_t length, char** cleaned, int* is_startup,
                         int* is_shutdown, unsigned char* send_ack)
{
    *cleaned = nullptr;
    *is_startup = 0;
    *is_shutdown = 0;
    *send_ack = 0;
    // Request answers are handled before the UTF-8 filter, so their payload reaches req_save()
    // with the bytes as received and an explicit length.
    if (strncmp(msg, "req ", 4) == 0)
    {
        char* blank = strchr(msg + 4, ' ');
        if (blank == nullptr)
        {
            merror("Request control format error.");
            mdebug2("r_msg = \"%.1024s\"", msg);
            return -1;
        }
        *blank = '\0';
        // For "req 12 ok" of length 9 the blank is at 6, so 7 bytes are consumed and 2 remain as
        // payload. The check in the next call keeps the unsigned subtraction from wrapping.
        const size_t consumed = static_cast<size_t>(blank + 1 - msg);
        req_save(msg + 4, blank + 1, length > consumed ? length - consumed : 0);
        rem_inc_recv_ctrl_request();
        return 0;
    }
    *cleaned = w_utf8_filter(msg, 1);
    if (*cleaned == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    const char* text = *cleaned;
    char address[46] = "";
    if (strncmp(text, kStartup, sizeof kStartup - 1) == 0)
    {
        peerText(key, address, sizeof address);
        mdebug1("Agent %s sent HC_STARTUP from '%s'", key->name, address);
        *is_startup = 1;
        rem_inc_recv_ctrl_startup();
        cJSON* root = startupJson(text);
        const cJSON* version = cJSON_GetObjectItem(root, "version");
        // The same test as in startupRefused(), and the two must agree: a refused startup gets no
        // acknowledgement here because the error sent there is its answer. A startup without
        // readable JSON is accepted.
        const bool refused = root != nullptr && (!cJSON_IsString(version) || versionTooHigh(version->valuestring));
        cJSON_Delete(root);
        *send_ack = refused ? 0 : 1;
        // 1 even for a refused startup, since save_controlmsg() has to send the refusal.
        return 1;
    }
    if (strcmp(text, kShutdown) == 0)
    {
        peerText(key, address, sizeof address);
        mdebug1("Agent %s sent HC_SHUTDOWN from '%s'", key->name, address);
        *is_shutdown = 1;
        rem_inc_recv_ctrl_shutdown();
        mdebug1("kelto: Agent stopped: [%03d] (%s).", atoi(key->id), key->name);
        return 1;
    }
    char* newline = strrchr(*cleaned, '\n');
    if (newline == nullptr)
    {
        mwarn("Invalid message from agent: '%s' (%s)", key->name, key->id);
        free(*cleaned);
        *cleaned = nullptr;
        return -1;
    }
    // At worst this overwrites the text's own terminator, when the newline is its last character.
    newline[1] = '\0';
    rem_inc_recv_ctrl_keepalive();
    *send_ack = 1;
    return 1;
}

void send_wrong_version_response(const char* agent_id, const char* reason, int status_code, const char* version,
                                 int* kdb_sock)
{
    // The 20 characters compared are the whole of "Incompatible version". The agent gets the
    // longer sentence, the log line below the short reason.
    const char* text = strncmp(reason, "Incompatible version", 20) == 0
                           ? "Agent version must be lower or equal to manager version"
                           : reason;
    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, "message", text);
    char* json = cJSON_PrintUnformatted(body);
    cJSON_Delete(body);
    char message[256];
    // The agent receives the control prefix, "err " and the JSON, as in #!-err
    // {"message":"Couldn't retrieve version"}.
    snprintf(message, sizeof message, "%s%s%s", "#!-", "err ", json != nullptr ? json : "");
    cJSON_free(json);
    if (send_msg(agent_id, message, -1) == 0)
    {
        rem_inc_send_ack();
    }
    mdebug2("Unable to connect agent: '%s': '%s'", agent_id, reason);
    bool stored = false;
    // The status code is stored whether or not the answer could be sent. version may be null, when
    // the startup named none.
    if (rem_kdb_open(kdb_sock))
    {
        stored = kdb_update_agent_status_code(atoi(agent_id), status_code, version, statusSync(), kdb_sock) == 0;
        rem_kdb_after(kdb_sock, stored);
    }
    if (!stored)
    {
        mwarn("Unable to set status code for agent: '%s'", agent_id);
    }
}

namespace
{
// A startup whose version is missing or above the manager's is answered with an error
// and saved no further: true then.
bool startupRefused(const char* id, const char* msg, int* kdb_sock)
{
    cJSON* root = startupJson(msg);
    if (root == nullptr)
    {
        // Without JSON there is nothing to judge, and the startup is saved as usual.
        return false;
    }
    const cJSON* version = cJSON_GetObjectItem(root, "version");
    bool refused = true;
    if (!cJSON_IsString(version))
    {
        // Code 2 goes with a missing version and code 1 with one that is too high.
        mwarn("Unable to get version from agent '%s' on startup message", id);
        send_wrong_version_response(id, "Couldn't retrieve version", 2, nullptr, kdb_sock);
    }
    else if (versionTooHigh(version->valuestring))
    {
        send_wrong_version_response(id, "Incompatible version", 1, version->valuestring, kdb_sock);
    }
    else
    {
        refused = false;
    }
    cJSON_Delete(root);
    return refused;
}

// Whether the keep-alive repeats the one already queued for the agent; false with
// *known false when the agent has no pending record and none can be made.
bool repeatsQueued(const char* id, bool keepalive, const std::string& text, bool* known)
{
    TV_MutexLock locked(&pending_data_mutex);
    // Makes the record when there is none, so that the later steps for this agent find one.
    const pending_data_t* record = pendingRecord(id);
    *known = record != nullptr;
    // Only an agent still waiting for a sender counts as repeating. Once its queued flag is 0, the
    // same text goes the whole way again and can queue it anew.
    return *known && keepalive && record->queued && record->message != nullptr && text == record->message;
}

// A repeated keep-alive, a startup or a shutdown only moves the agent's connection
// status: active, pending or disconnected.
void saveConnectionStatus(const char* id, bool repeated, bool is_startup, unsigned char* post_startup, int* kdb_sock)
{
    const int agent = atoi(id);
    bool stored = false;
    if (rem_kdb_open(kdb_sock))
    {
        if (repeated)
        {
            // The flag is read before it is cleared, so the first keep-alive after a startup asks
            // for the full synchronization even when it is a repeat.
            const char* status = syncStatus(*post_startup != 0);
            *post_startup = 0;
            stored = kdb_update_agent_keepalive(agent, kdb_vocabulary::connection_status::kActive, status, kdb_sock) == 0;
        }
        else if (is_startup)
        {
            *post_startup = 1;
            stored = kdb_update_agent_keepalive(agent, kdb_vocabulary::connection_status::kPending, statusSync(), kdb_sock)
                     == 0;
        }
        else
        {
            stored = kdb_update_agent_connection_status(agent, kdb_vocabulary::connection_status::kDisconnected,
                                                        statusSync(), kdb_sock, 3)
                     == 0;
        }
        // Reports to the link how the call went, and only after a successful open.
        rem_kdb_after(kdb_sock, stored);
    }
    else if (repeated)
    {
        *post_startup = 0;
    }
    else if (is_startup)
    {
        *post_startup = 1;
    }
    if (!stored)
    {
        const char* failure =
            repeated     ? "Unable to save last keepalive and set connection status as active for agent: %s"
            : is_startup ? "Unable to save last keepalive and set connection status as pending for agent: %s"
                         : "Unable to set connection status as disconnected for agent: %s";
        mwarn(failure, id);
    }
}

// Keeps the new keep-alive and the agent's group (taken over, may be null) with the
// group's sums in the agent's pending record, and copies the sum the agent last
// reported into reported; false, the group freed, when the agent has no record.
bool keepKeepalive(const char* id, const std::string& text, char* group, char (&reported)[33])
{
    // The caller looks the group up before this call, so the mutex is not held during a slow
    // database or cluster answer.
    TV_MutexLock locked(&pending_data_mutex);
    pending_data_t* record = pendingRecord(id);
    if (record == nullptr)
    {
        free(group);
        return false;
    }
    mdebug2("save_controlmsg(): inserting '%.1024s'", text.c_str());
    free(record->message);
    free(record->group);
    // Group and checksums are emptied before the new ones are known. If no group or no files are
    // found, the checksums stay empty and queueForSenders() does not queue the agent.
    record->group = nullptr;
    record->merged_sum[0] = '\0';
    record->legacy_sum[0] = '\0';
    record->message = copy(text.c_str());
    // Taken now because queueForSenders() later overwrites the record's value with the new one,
    // and save_controlmsg() needs both to see a change.
    memcpy(reported, record->reported_sum, sizeof reported);
    if (group == nullptr)
    {
        merror("Error getting group for agent '%s'", id);
        // Still true: a missing group is logged, but the agent's data are stored all the same.
        return true;
    }
    record->group = group;
    // Takes the metadata cache's lock inside pending_data_mutex. That order must hold everywhere;
    // the cache's functions do not take this mutex themselves.
    agent_meta_set_groups(id, group);
    char merged[33] = "";
    char legacy[33] = "";
    // Negative means no such group and 0 a group without sums to offer; only a positive result
    // fills the record.
    const int found = shared_group_sums(group, merged, legacy);
    if (found < 0)
    {
        mdebug1("No such group '%s' for agent '%s'", group, id);
    }
    else if (found > 0)
    {
        memcpy(record->merged_sum, merged, sizeof merged);
        memcpy(record->legacy_sum, legacy, sizeof legacy);
    }
    return true;
}

// Notes the sum the agent reports and queues the agent for the shared-file senders
// when its group has files it lacks.
void queueForSenders(const char* id, const char* sum)
{
    TV_MutexLock locked(&pending_data_mutex);
    pending_data_t* record = static_cast<pending_data_t*>(TVHash_Get(pending_data, id));
    // An empty sum leaves the last reported one in place, yet it does not count as up to date
    // below.
    if (sum[0] != '\0')
    {
        snprintf(record->reported_sum, sizeof record->reported_sum, "%.32s", sum);
    }
    // The agent is up to date when its sum equals either of the group's two. With merged "aa",
    // legacy "bb" and reported "bb" nothing is sent; with reported "cc" the agent is queued. An
    // empty legacy sum is not compared.
    const bool current =
        sum[0] != '\0'
        && (strcmp(record->reported_sum, record->merged_sum) == 0
            || (record->legacy_sum[0] != '\0' && strcmp(record->reported_sum, record->legacy_sum) == 0));
    // The queued flag keeps an agent from standing in the queue twice. Push and flag happen under
    // one lock, so they cannot be seen apart by code that takes it.
    if (record->merged_sum[0] != '\0' && !record->queued && !current)
    {
        linked_queue_push_ex(pending_queue, copy(id));
        record->queued = 1;
    }
}

// The keep-alive's agent data, parsed; null when it does not parse.
agent_info_data_t* parsedAgentInfo(const char* id, const std::string& text)
{
    // Zeroed, so that members the parser does not reach stay null and a half-filled record can be
    // released.
    auto* info = static_cast<agent_info_data_t*>(calloc(1, sizeof(agent_info_data_t)));
    if (info == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    if (parse_agent_update_msg(text.c_str(), info) != 0)
    {
        merror("Error parsing message for agent '%s'", id);
        free_agent_info_data(info);
        return nullptr;
    }
    setOsType(info->osd);
    return info;
}

void storeAgentData(const char* id, const agent_info_data_t* info, int* kdb_sock)
{
    bool stored = false;
    if (rem_kdb_open(kdb_sock))
    {
        stored = kdb_update_agent_data(info, kdb_sock) == 0;
        rem_kdb_after(kdb_sock, stored);
    }
    if (!stored)
    {
        mdebug1("Unable to update information in global.db for agent: %s", id);
    }
}
} // namespace

void save_controlmsg(const agent_keyentry_t* key, char* msg, int* kdb_sock, unsigned char* post_startup,
                     int is_startup, int is_shutdown)
{
    const char* id = key->id;
    // Checked before a pending record is made, so a refused agent gets none from this call and its
    // connection status is not moved.
    if (is_startup && strncmp(msg, kStartup, sizeof kStartup - 1) == 0 && startupRefused(id, msg, kdb_sock))
    {
        return;
    }
    const bool keepalive = !is_startup && !is_shutdown;
    std::string text;
    if (keepalive)
    {
        text = msg;
        if (!cutKeepalive(text))
        {
            mwarn("Invalid message from agent: '%s' (%s)", key->name, id);
            return;
        }
    }
    // known tells apart two cases that both return false: a keep-alive that is new, and an agent
    // for which no record could be made.
    bool known = false;
    const bool repeated = repeatsQueued(id, keepalive, text, &known);
    if (!known)
    {
        return;
    }
    if (repeated || is_startup || is_shutdown)
    {
        saveConnectionStatus(id, repeated, is_startup != 0, post_startup, kdb_sock);
        return;
    }

    // The database and the cluster are asked with no mutex held.
    char reported[33] = "";
    // The group's ownership passes to keepKeepalive(), which frees it on failure. The lookup, an
    // argument, is finished before that function takes the mutex.
    if (!keepKeepalive(id, text, lookfor_agent_group(id, text, kdb_sock), reported))
    {
        return;
    }
    agent_info_data_t* info = parsedAgentInfo(id, text);
    if (info == nullptr)
    {
        return;
    }
    // Points into info, so info must live until queueForSenders() has copied the sum.
    const char* sum = info->merged_sum != nullptr ? info->merged_sum : "";
    // A change needs both an old and a new sum. The first report of an agent, with no earlier one
    // to compare, does not count.
    const bool changed = sum[0] != '\0' && reported[0] != '\0' && strncmp(sum, reported, 32) != 0;
    info->id = atoi(id);
    info->connection_status = copy(kdb_vocabulary::connection_status::kActive);
    // The flag must be read before the next line clears it. A startup or a changed sum asks for
    // the full synchronization.
    info->sync_status = copy(syncStatus(*post_startup != 0 || changed));
    *post_startup = 0;
    // Comes after keepKeepalive(), whose group sums it compares with, and does not depend on the
    // database: the files are queued even if storing the data fails.
    queueForSenders(id, sum);
    storeAgentData(id, info, kdb_sock);
    free_agent_info_data(info);
}

cJSON* assign_group_to_agent_worker(const char* agent_id, const char* md5)
{
    cJSON* message = cJSON_CreateObject();
    cJSON_AddStringToObject(message, "command", "assigngroup");
    cJSON* parameters = cJSON_AddObjectToObject(message, "parameters");
    cJSON_AddStringToObject(parameters, "agent", agent_id);
    cJSON_AddStringToObject(parameters, "md5", md5);
    cJSON* payload = w_cluster_sendsync_payload("portald", message);
    char* text = cJSON_PrintUnformatted(payload);
    cJSON_Delete(payload);
    mdebug2("Sending message to master node: '%s'", text != nullptr ? text : "");
    // The buffer is zeroed and one byte longer than the maximum, so that a reply of full length
    // still ends in a null.
    std::string reply(OS_MAXSTR + 1, '\0');
    cJSON* data = nullptr;
    if (text != nullptr && w_send_clustered_message("sendsync", text, reply.data()) == 0)
    {
        cJSON* root = cJSON_Parse(reply.c_str());
        const cJSON* member = cJSON_GetObjectItem(root, "data");
        // Duplicated with its children, because the parsed reply is deleted right after and the
        // caller deletes what it gets.
        data = member != nullptr ? cJSON_Duplicate(member, 1) : nullptr;
        cJSON_Delete(root);
    }
    else
    {
        // Drops whatever a failed exchange left behind, so that the log line below shows an empty
        // reply.
        reply[0] = '\0';
    }
    cJSON_free(text);
    mdebug2("Message received from master node: '%s'", reply.c_str());
    return data;
}

// Must finish before control messages are saved, since pendingRecord() and queueForSenders() use
// the table and the queue without testing for null.
void manager_init(void)
{
    shared_files_init();
    mdebug1("Running manager_init");
    c_files(1);
    pending_queue = linked_queue_init();
    pending_data = TVHash_Create();
    if (pending_queue == nullptr || pending_data == nullptr)
    {
        merror_exit("TVHash_Create() failed");
    }
    TVHash_SetFreeData(pending_data, freePending);
}

void TEST_manager_reset(void)
{
    if (pending_queue != nullptr)
    {
        // The queue holds owned id texts, so they are popped and freed one by one before the queue
        // itself goes.
        while (void* id = linked_queue_pop(pending_queue))
        {
            free(id);
        }
        linked_queue_free(pending_queue);
    }
    TVHash_Free(pending_data);
    // Nulled so that a second reset skips the queue and manager_init() starts from the initial
    // state.
    pending_queue = nullptr;
    pending_data = nullptr;
    TEST_shared_files_reset();
}
