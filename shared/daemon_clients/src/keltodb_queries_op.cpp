// Typed requests about agents and groups to the database daemon, for the
// agent-communication daemon, the enrollment daemon and the module host.
#include <daemon_clients/keltodb_queries_op.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>

#include <cjson/cJSON.h>

#include <daemon_clients/agent_requests.h>
#include <daemon_clients/keltodb_op.h>
#include <socket_vocabulary/kdb_vocabulary.h>
#include <shared/agent_op.h>
#include <shared/debug_op.h>
#include <shared/file_info.h>
#include <shared/mem_op.h>
#include <shared/rbtree_op.h>
#include <shared/sig_op.h>
#include <shared/string_op.h>
#include <tv_xml/tv_xml.h>

#include "fail_log.h"

namespace members = kdb_vocabulary::members;

namespace
{
// A connection for one request: the caller's, or a private one closed at the end.
class Connection
{
public:
    explicit Connection(int* sock)
        : m_sock(sock != nullptr ? sock : &m_private)
    {
    }
    ~Connection() { kdbc_close(&m_private); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int* get() { return m_sock; }

private:
    int m_private = -1;
    int* m_sock;
};

namespace words = kdb_vocabulary;

// Query text, refused when it does not fit: a cut command would be another command.
bool fits(const std::string& query)
{
    if (query.size() >= KDB_QUERY_SIZE)
    {
        mdebug1("Global DB query too long (%zu characters): not sent.", query.size());
        return false;
    }
    return true;
}

void wipe(std::string& text)
{
    tv_FillBytes(text.data(), 0, text.size());
}

// One command: 0 when the daemon answers "ok". `shown` replaces the query in
// the debug line when the query holds secrets.
int runCommand(const std::string& query, int* sock, const char* shown = nullptr)
{
    Connection connection(sock);
    std::vector<char> answer(KDB_ANSWER_SIZE, '\0');
    const int result = kdbc_query_ex(connection.get(), query.c_str(), answer.data(), answer.size());
    const char* line = shown != nullptr ? shown : query.c_str();
    if (result == -1)
    {
        mdebug1("Global DB Error in the response from socket");
        mdebug2("Global DB SQL query: %s", line);
        return -1;
    }
    if (result == -2)
    {
        mdebug1("Global DB Cannot execute SQL query; err database %s/%s.db", KDB_DB_DIR, KDB_GLOBAL_NAME);
        mdebug2("Global DB SQL query: %s", line);
        return -1;
    }
    if (kdbc_parse_result(answer.data(), nullptr) != KDBC_OK)
    {
        mdebug1("Global DB Error reported in the result of the query");
        return -1;
    }
    return 0;
}

// "global <word> <compact JSON>"; owns the body.
int runJsonCommand(const words::Word& word, cJSON* body, int* sock, const char* shown = nullptr, bool secret = false)
{
    if (body == nullptr)
    {
        mdebug1("Error creating data JSON for Kelto DB.");
        return -1;
    }
    char* text = cJSON_PrintUnformatted(body);
    cJSON_Delete(body);
    if (text == nullptr)
    {
        mdebug1("Error creating data JSON for Kelto DB.");
        return -1;
    }
    std::string query = words::request(word, text);
    int result = -1;
    if (fits(query))
    {
        result = runCommand(query, sock, shown);
    }
    if (secret)
    {
        wipe(query);
        tv_FillBytes(text, 0, strlen(text));
    }
    cJSON_free(text);
    return result;
}

void addText(cJSON* object, const char* key, const char* value)
{
    if (value != nullptr)
    {
        cJSON_AddStringToObject(object, key, value);
    }
}

// Group names reach the daemon's command text: one name, by the group-name rule.
bool refuseGroup(const char* name)
{
    if (name != nullptr && strchr(name, ',') == nullptr && w_validate_group_name(name, nullptr) == 0)
    {
        return false;
    }
    mdebug1("Invalid group name '%s': not sent to the database.", name != nullptr ? name : "(null)");
    return true;
}

// Runs a lookup and returns the answer array; logs the caller's line on failure.
cJSON* lookup(const std::string& query, int* sock, const char* failure)
{
    Connection connection(sock);
    std::vector<char> answer(KDB_ANSWER_SIZE, '\0');
    cJSON* root = kdbc_query_parse_json(connection.get(), query.c_str(), answer.data(), answer.size());
    if (root == nullptr)
    {
        mfail("%s", failure);
    }
    return root;
}

// Ids come in ascending order; a group hash only has to change.
bool advanced(int before, int after)
{
    return after > before;
}

bool advanced(const std::string& before, const std::string& after)
{
    return after != before;
}

// Runs a paged list: `page` reads one answer and moves the cursor; a "due"
// page that does not advance the cursor would repeat forever and fails.
template<typename Cursor, typename Query, typename Page>
bool pagedList(int* sock, Cursor cursor, Query makeQuery, Page readPage)
{
    Connection connection(sock);
    std::vector<char> answer(KDB_ANSWER_SIZE);
    for (;;)
    {
        const std::string query = makeQuery(cursor);
        if (!fits(query))
        {
            return false;
        }
        std::fill(answer.begin(), answer.end(), '\0');
        if (kdbc_query_ex(connection.get(), query.c_str(), answer.data(), answer.size()) != 0)
        {
            return false;
        }
        const Cursor before = cursor;
        const int status = readPage(answer.data(), cursor);
        if (status == KDBC_ERROR)
        {
            return false;
        }
        if (status != KDBC_DUE)
        {
            return true;
        }
        if (!advanced(before, cursor))
        {
            mdebug1("Global DB page did not advance past '%s': the list is abandoned.", makeQuery(cursor).c_str());
            return false;
        }
    }
}

int* intList(const words::Word& word, int start, const char* tail, int* sock)
{
    int* ids = nullptr;
    int count = 0;
    const bool done = pagedList(
        sock,
        start,
        [&](int cursor)
        {
            std::string query = words::request(word, std::to_string(cursor));
            if (tail != nullptr)
            {
                query += " ";
                query += tail;
            }
            return query;
        },
        [&](char* answer, int& cursor) { return kdb_parse_chunk_to_int(answer, &ids, "id", &cursor, &count); });
    if (!done)
    {
        free(ids);
        return nullptr;
    }
    return ids;
}

// One answered page of a listing by `item`, parsed: KDBC_OK or KDBC_DUE with the page
// set (the caller deletes it), or the failure.
int parsedPage(char* input, const char* item, cJSON** page)
{
    if (item == nullptr)
    {
        mdebug1("Invalid item.");
        return KDBC_ERROR;
    }
    char* payload = nullptr;
    const int status = kdbc_parse_result(input, &payload);
    if (status != KDBC_OK && status != KDBC_DUE)
    {
        return status;
    }
    *page = cJSON_Parse(payload);
    return *page != nullptr ? status : KDBC_ERROR;
}
} // namespace

int kdb_insert_agent(int id, const char* name, const char* ip, const char* register_ip, const char* internal_key,
                     const char* reenroll_secret, const char* group, int keep_date, int* sock)
{
    cJSON* body = cJSON_CreateObject();
    cJSON_AddNumberToObject(body, members::kId, id);
    addText(body, members::kName, name);
    addText(body, members::kIp, ip);
    addText(body, members::kRegisterIp, register_ip);
    addText(body, members::kInternalKey, internal_key);
    addText(body, members::kReenrollSecret, reenroll_secret);
    addText(body, members::kGroup, group);
    cJSON_AddNumberToObject(body, members::kDateAdd, static_cast<double>(keep_date ? get_agent_date_added(id) : time(nullptr)));
    char shown[128];
    snprintf(shown, sizeof shown, "%s for agent '%03d'", words::request(words::kInsertAgent).c_str(), id);
    return runJsonCommand(words::kInsertAgent, body, sock, shown, true);
}

int kdb_insert_group(const char* name, int* sock)
{
    if (refuseGroup(name))
    {
        return -1;
    }
    const std::string query = words::request(words::kInsertAgentGroup, name);
    return fits(query) ? runCommand(query, sock) : -1;
}

int kdb_update_agent_data(const agent_info_data_t* agent_data, int* sock)
{
    if (agent_data == nullptr)
    {
        mdebug1("Invalid data provided to set in global.db.");
        return -1;
    }
    cJSON* body = cJSON_CreateObject();
    cJSON_AddNumberToObject(body, members::kId, agent_data->id);
    addText(body, members::kVersion, agent_data->version);
    addText(body, members::kAgentIp, agent_data->agent_ip);
    addText(body, members::kConnectionStatus, agent_data->connection_status);
    addText(body, members::kSyncStatus, agent_data->sync_status);
    if (const agent_os_data_t* os = agent_data->osd; os != nullptr)
    {
        addText(body, members::kOsName, os->os_name);
        addText(body, members::kOsVersion, os->os_version);
        addText(body, members::kOsMajor, os->os_major);
        addText(body, members::kOsMinor, os->os_minor);
        addText(body, members::kOsType, os->os_type);
        addText(body, members::kOsPlatform, os->os_platform);
        addText(body, members::kOsArch, os->os_arch);
    }
    return runJsonCommand(words::kUpdateAgentData, body, sock);
}

int kdb_update_agent_keepalive(int id, const char* connection_status, const char* sync_status, int* sock)
{
    cJSON* body = cJSON_CreateObject();
    cJSON_AddNumberToObject(body, members::kId, id);
    addText(body, members::kConnectionStatus, connection_status);
    addText(body, members::kSyncStatus, sync_status);
    return runJsonCommand(words::kUpdateKeepalive, body, sock);
}

int kdb_set_agent_credentials(int id, const char* name, const char* register_ip, const char* internal_key,
                              const char* reenroll_secret, int* sock)
{
    cJSON* body = cJSON_CreateObject();
    cJSON_AddNumberToObject(body, members::kId, id);
    addText(body, members::kName, name);
    addText(body, members::kRegisterIp, register_ip);
    addText(body, members::kInternalKey, internal_key);
    addText(body, members::kReenrollSecret, reenroll_secret);
    char shown[128];
    snprintf(shown, sizeof shown, "%s for agent '%03d'", words::request(words::kSetAgentCredentials).c_str(), id);
    return runJsonCommand(words::kSetAgentCredentials, body, sock, shown, true);
}

int kdb_commit_global(int* sock)
{
    return runCommand(words::request(words::kCommit), sock);
}

int kdb_update_agent_connection_status(int id, const char* connection_status, const char* sync_status, int* sock,
                                       int status_code)
{
    cJSON* body = cJSON_CreateObject();
    cJSON_AddNumberToObject(body, members::kId, id);
    addText(body, members::kConnectionStatus, connection_status);
    addText(body, members::kSyncStatus, sync_status);
    cJSON_AddNumberToObject(body, members::kStatusCode, status_code);
    return runJsonCommand(words::kUpdateConnectionStatus, body, sock);
}

int kdb_update_agent_status_code(int id, int status_code, const char* version, const char* sync_status, int* sock)
{
    cJSON* body = cJSON_CreateObject();
    cJSON_AddNumberToObject(body, members::kId, id);
    cJSON_AddNumberToObject(body, members::kStatusCode, status_code);
    if (version != nullptr)
    {
        const std::string value = std::string("Kelto ") + version;
        cJSON_AddStringToObject(body, members::kVersion, value.substr(0, 127).c_str());
    }
    addText(body, members::kSyncStatus, sync_status);
    return runJsonCommand(words::kUpdateStatusCode, body, sock);
}

int kdb_remove_agent(int id, int* sock)
{
    return runCommand(words::request(words::kDeleteAgent, std::to_string(id)), sock);
}

int kdb_remove_group_db(const char* name, int* sock)
{
    if (refuseGroup(name))
    {
        return -1;
    }
    const std::string query = words::request(words::kDeleteGroup, name);
    return fits(query) ? runCommand(query, sock) : -1;
}

int kdb_set_agent_groups(int id, char** groups, const char* mode, const char* sync_status, int* sock)
{
    if (groups == nullptr || mode == nullptr)
    {
        mdebug1("Invalid params to set the agent groups %02d", id);
        return -1;
    }
    cJSON* body = cJSON_CreateObject();
    cJSON_AddStringToObject(body, members::kMode, mode);
    addText(body, members::kSyncStatus, sync_status);
    cJSON* data = cJSON_AddArrayToObject(body, members::kData);
    cJSON* agent = cJSON_CreateObject();
    cJSON_AddItemToArray(data, agent);
    cJSON_AddNumberToObject(agent, members::kId, id);
    cJSON* names = cJSON_AddArrayToObject(agent, members::kGroups);
    for (char** group = groups; *group != nullptr; ++group)
    {
        if (refuseGroup(*group))
        {
            cJSON_Delete(body);
            return -1;
        }
        cJSON_AddItemToArray(names, cJSON_CreateString(*group));
    }
    return runJsonCommand(words::kSetAgentGroups, body, sock);
}

int kdb_set_agent_groups_csv(int id, const char* groups_csv, const char* mode, const char* sync_status, int* sock)
{
    char** groups = w_string_split(groups_csv, ",", 0);
    const int result = kdb_set_agent_groups(id, groups, mode, sync_status, sock);
    w_strarray_free(groups);
    return result;
}

cJSON* kdb_get_agent_info(int id, int* sock)
{
    char failure[128];
    snprintf(failure, sizeof failure, "Error querying Kelto DB to get the agent's %d information.", id);
    return lookup(words::request(words::kGetAgentInfo, std::to_string(id)), sock, failure);
}

char* kdb_get_agent_group(int id, int* sock)
{
    char failure[128];
    snprintf(failure, sizeof failure, "Error querying Kelto DB to get the agent's %d group.", id);
    cJSON* root = lookup(words::request(words::kSelectAgentGroup, std::to_string(id)), sock, failure);
    const cJSON* group = cJSON_GetObjectItem(cJSON_GetArrayItem(root, 0), "group");
    char* out = cJSON_IsString(group) ? strdup(group->valuestring) : nullptr;
    cJSON_Delete(root);
    return out;
}

int kdb_find_group(const char* name, int* sock)
{
    if (refuseGroup(name))
    {
        return -1;
    }
    const std::string query = words::request(words::kFindGroup, name);
    if (!fits(query))
    {
        return -1;
    }
    cJSON* root = lookup(query, sock, "Error querying Kelto DB to get the agent group id.");
    const cJSON* id = cJSON_GetObjectItem(cJSON_GetArrayItem(root, 0), "id");
    const int out = cJSON_IsNumber(id) ? id->valueint : -1;
    cJSON_Delete(root);
    return out;
}

int* kdb_get_agents_by_connection_status(int last_id, const char* connection_status, int* sock)
{
    return intList(words::kGetAgentsByConnectionStatus, last_id, connection_status, sock);
}

int* kdb_disconnect_agents(int64_t keepalive, const char* sync_status, int* sock)
{
    const std::string tail = std::to_string(keepalive) + " " + (sync_status != nullptr ? sync_status : "");
    return intList(words::kDisconnectAgents, 0, tail.c_str(), sock);
}

rbtree* kdb_get_all_agents_rbtree(int* sock)
{
    rbtree* tree = rbtree_init();
    if (tree == nullptr)
    {
        return nullptr;
    }
    const bool done = pagedList(
        sock,
        0,
        [](int cursor) { return words::request(words::kGetAllAgents, "last_id " + std::to_string(cursor)); },
        [&](char* answer, int& cursor) { return kdb_parse_chunk_to_rbtree(answer, &tree, "id", &cursor); });
    if (!done)
    {
        mfail("Error querying Kelto DB to get agent's IDs.");
        rbtree_destroy(tree);
        return nullptr;
    }
    return tree;
}

cJSON* kdb_get_distinct_agent_groups(int* sock)
{
    cJSON* groups = cJSON_CreateArray();
    const bool done = pagedList(
        sock,
        std::string(),
        [](const std::string& cursor) { return words::request(words::kGetDistinctGroups, cursor); },
        [&](char* answer, std::string& cursor)
        {
            char* last = nullptr;
            const int status = kdb_parse_chunk_to_json_by_string_item(answer, &groups, kdb_vocabulary::answer_members::kGroupHash, &last);
            if (last != nullptr)
            {
                cursor = last;
                free(last);
            }
            return status;
        });
    if (!done)
    {
        mfail("Error querying Kelto DB to get agent's groups.");
        cJSON_Delete(groups);
        return nullptr;
    }
    return groups;
}

int kdb_parse_chunk_to_int(char* input, int** output, const char* item, int* last_item, int* last_size)
{
    if (output == nullptr)
    {
        return KDBC_ERROR;
    }
    char* payload = nullptr;
    const int status = kdbc_parse_result(input, &payload);
    if (status == KDBC_OK || status == KDBC_DUE)
    {
        cJSON* page = cJSON_Parse(payload);
        if (page == nullptr)
        {
            *last_item = 0;
            return KDBC_ERROR;
        }
        const int size = cJSON_GetArraySize(page);
        int* grown = static_cast<int*>(realloc(*output, sizeof(int) * static_cast<size_t>(*last_size + size + 1)));
        if (grown == nullptr)
        {
            merror_exit(MEM_ERROR, errno, strerror(errno));
        }
        *output = grown;
        int last = 0;
        const cJSON* element = nullptr;
        cJSON_ArrayForEach(element, page)
        {
            const cJSON* value = cJSON_GetObjectItem(element, item);
            if (cJSON_IsNumber(value))
            {
                last = value->valueint;
                (*output)[(*last_size)++] = last;
            }
        }
        *last_item = last;
        cJSON_Delete(page);
    }
    if (*output != nullptr)
    {
        (*output)[*last_size] = -1;
    }
    return status;
}

int kdb_parse_chunk_to_rbtree(char* input, rbtree** output, const char* item, int* last_item)
{
    if (output == nullptr || *output == nullptr)
    {
        mdebug1("Invalid RB tree.");
        return KDBC_ERROR;
    }
    cJSON* page = nullptr;
    const int status = parsedPage(input, item, &page);
    if (status != KDBC_OK && status != KDBC_DUE)
    {
        return status;
    }
    int last = 0;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, page)
    {
        const cJSON* value = cJSON_GetObjectItem(element, item);
        if (cJSON_IsNumber(value))
        {
            char key[16];
            snprintf(key, sizeof key, "%03d", value->valueint);
            // The tree is a set of ids: the value only marks presence.
            rbtree_insert(*output, key, *output);
            last = value->valueint;
        }
    }
    *last_item = last;
    cJSON_Delete(page);
    return status;
}

int kdb_parse_chunk_to_json_by_string_item(char* input, cJSON** output, const char* item, char** last_item)
{
    if (output == nullptr || !cJSON_IsArray(*output))
    {
        mdebug1("Invalid JSON array.");
        return KDBC_ERROR;
    }
    cJSON* page = nullptr;
    const int status = parsedPage(input, item, &page);
    if (status != KDBC_OK && status != KDBC_DUE)
    {
        return status;
    }
    if (!cJSON_IsArray(page))
    {
        cJSON_Delete(page);
        return KDBC_ERROR;
    }
    const int size = cJSON_GetArraySize(page);
    if (size == 0)
    {
        cJSON_Delete(page);
        return status;
    }
    const cJSON* last = cJSON_GetObjectItem(cJSON_GetArrayItem(page, size - 1), item);
    if (cJSON_IsString(last) && last_item != nullptr)
    {
        *last_item = strdup(last->valuestring);
    }
    cJSON_AddItemToArray(*output, page);
    return status;
}

int kdb_update_groups(const char* path, int* sock)
{
    if (path == nullptr)
    {
        return -1;
    }
    int local = -1;
    int* connection = sock != nullptr ? sock : &local;
    cJSON* groups = lookup(words::request(words::kSelectGroups), connection, "Error querying Kelto DB to update groups.");
    if (groups == nullptr)
    {
        kdbc_close(&local);
        return -1;
    }
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, groups)
    {
        const cJSON* name = cJSON_GetObjectItem(element, "name");
        if (!cJSON_IsString(name))
        {
            continue;
        }
        const std::string dir = std::string(path) + "/" + name->valuestring;
        if (dir.size() > 4096)
        {
            merror("At kdb_update_groups(): path too long.");
            continue;
        }
        if (DIR* open = opendir(dir.c_str()))
        {
            closedir(open);
            continue;
        }
        kdb_remove_group_db(name->valuestring, connection);
    }
    cJSON_Delete(groups);
    DIR* dir = opendir(path);
    if (dir == nullptr)
    {
        merror("Couldn't open directory '%s': %s.", path, strerror(errno));
        kdbc_close(&local);
        return -1;
    }
    while (const dirent* entry = readdir(dir))
    {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
        {
            continue;
        }
        const std::string full = std::string(path) + "/" + entry->d_name;
        if (is_directory(full.c_str()) == 0 && kdb_find_group(entry->d_name, connection) <= 0)
        {
            kdb_insert_group(entry->d_name, connection);
        }
    }
    closedir(dir);
    kdbc_close(&local);
    return 0;
}

time_t get_agent_date_added(int agent_id)
{
    FILE* file = fopen(KDB_TIMESTAMP_FILE, "r");
    if (file == nullptr)
    {
        return 0;
    }
    char line[2048];
    time_t added = 0;
    while (fgets(line, sizeof line, file))
    {
        char* blank = strchr(line, ' ');
        if (blank == nullptr)
        {
            continue;
        }
        std::string first(line, static_cast<size_t>(blank - line));
        if (atoi(first.c_str()) != agent_id)
        {
            continue;
        }
        char** items = TV_StrSplitChar(' ', line, 5);
        size_t count = 0;
        while (items != nullptr && items[count] != nullptr)
        {
            ++count;
        }
        if (count == 5)
        {
            std::string date = std::string(items[3]) + " " + items[4];
            date = date.substr(0, date.find('\n'));
            struct tm when {};
            if (sscanf(date.c_str(), "%d-%d-%d %d:%d:%d", &when.tm_year, &when.tm_mon, &when.tm_mday, &when.tm_hour,
                       &when.tm_min, &when.tm_sec)
                < 6)
            {
                merror("Invalid date format in file '%s' for agent '%d'", KDB_TIMESTAMP_FILE, agent_id);
            }
            else
            {
                when.tm_year -= 1900;
                when.tm_mon -= 1;
                when.tm_isdst = -1;
                added = mktime(&when);
            }
        }
        for (size_t i = 0; i < count; ++i)
        {
            free(items[i]);
        }
        free(items);
        break;
    }
    fclose(file);
    return added;
}
