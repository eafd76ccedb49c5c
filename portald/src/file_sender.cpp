// The shared-file sender threads: each takes an agent off the delivery queue and
// streams its group's merged file through the legacy sender.
#include <portald/file_sender.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <config/remote_config.h>
#include <portald/agent_status/control_msg.h>
#include <portald/traffic_metrics/counters.h>
#include <portald/network/sender.h>
#include <portald/shared_groups/shared_files.h>
#include <shared/debug_op.h>
#include <shared/mutex_op.h>
#include <shared/queue_linked_op.h>
#include <shared/shared_file.h>

namespace
{
// A UDP agent gets a breath after every 31 chunks.
constexpr int kUdpBurst = 31;

kelto_clock_t g_clock = kelto_clock_or_real(nullptr);

bool sendText(const char* agent_id, const char* text, size_t length)
{
    if (send_msg(agent_id, text, static_cast<ssize_t>(length)) != 0)
    {
        return false;
    }
    rem_inc_send_shared();
    return true;
}

int failed(const char* agent_id)
{
    mwarn("(1246): Unable to send file '%s' to agent ID '%s'.", SHARED_FILE_NAME, agent_id);
    return -1;
}
} // namespace

void TEST_rem_sender_set_clock(const kelto_clock_t* clock)
{
    g_clock = kelto_clock_or_real(clock);
}

int send_file_toagent(const char* agent_id, const char* sum, const char* path)
{
    // What an agent gets is its shared folder's own file: never what a link names, nor
    // a second name of another file.
    const size_t multigroups = strlen(multigroups_dir());
    const char* root = strncmp(path, multigroups_dir(), multigroups) == 0 ? multigroups_dir() : shared_files_dir();
    struct stat st {};
    const int fd = w_open_shared_file(root, path, 0, &st);
    FILE* fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fp == nullptr)
    {
        if (fd >= 0)
        {
            close(fd);
        }
        mdebug1("(1103): Could not open file '%s' due to [(%d)-(%s)].", path, errno, strerror(errno));
        return failed(agent_id);
    }
    std::unique_ptr<FILE, decltype(&fclose)> closer(fp, &fclose);
    char header[128];
    const int size = snprintf(header, sizeof header, "%s%s%s %s\n", "#!-", "up file ", sum, SHARED_FILE_NAME);
    if (!sendText(agent_id, header, static_cast<size_t>(size)))
    {
        return failed(agent_id);
    }
    keys_lock_read();
    const int transport = TV_GetKeyProtocol(&portald_keys, agent_id);
    keys_unlock();
    if (transport < 0)
    {
        merror("(1320): Agent '%s' not found.", agent_id);
        return failed(agent_id);
    }
    int sent = 0;
    char chunk[SHARED_FILE_CHUNK];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, fp)) > 0)
    {
        if (!sendText(agent_id, chunk, strnlen(chunk, got)))
        {
            return failed(agent_id);
        }
        if (transport == REMOTE_UDP)
        {
            if (sent == kUdpBurst)
            {
                g_clock.pause_ms(1000);
                sent = 1;
            }
            else
            {
                ++sent;
            }
        }
    }
    static const char close[] = "#!-close file ";
    if (ferror(fp) || !sendText(agent_id, close, sizeof close - 1))
    {
        return failed(agent_id);
    }
    return 0;
}

void rem_deliver_next(void)
{
    char* agent_id = static_cast<char*>(linked_queue_pop_ex(pending_queue));
    std::string group;
    char sum[33] = "";
    {
        TV_MutexLock locked(&pending_data_mutex);
        const auto* data = static_cast<const pending_data_t*>(TVHash_Get(pending_data, agent_id));
        if (data == nullptr)
        {
            merror("Couldn't get pending data from hash table for agent ID '%s'.", agent_id);
            free(agent_id);
            return;
        }
        group = data->group != nullptr ? data->group : "";
        memcpy(sum, data->merged_sum, sizeof sum);
    }
    if (!group.empty() && sum[0] != '\0')
    {
        char path[1024];
        mdebug1("Sending file '%s/%s' to agent '%s'.", group.c_str(), SHARED_FILE_NAME, agent_id);
        if (shared_group_merged_path(group.c_str(), path, sizeof path))
        {
            send_file_toagent(agent_id, sum, path);
        }
        else
        {
            mwarn("Group '%.255s' of agent '%s' does not name a group directory: its shared files are not sent.",
                  group.c_str(), agent_id);
        }
        mdebug2("End sending file '%s/%s' to agent '%s'.", group.c_str(), SHARED_FILE_NAME, agent_id);
    }
    {
        TV_MutexLock locked(&pending_data_mutex);
        if (auto* data = static_cast<pending_data_t*>(TVHash_Get(pending_data, agent_id)))
        {
            data->queued = 0;
        }
    }
    free(agent_id);
}

void* wait_for_msgs(void* unused)
{
    (void)unused;
    for (;;)
    {
        rem_deliver_next();
    }
    return nullptr;
}
