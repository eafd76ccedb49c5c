// The control-message queue between the message workers and the single control worker,
// which hands each record to the control plane's save_controlmsg.
#include <portald/intake/control_queue.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <portald/agent_status/agent_meta.h>
#include <portald/agent_status/control_msg.h>
#include <portald/traffic_metrics/counters.h>
#include <portald/network/listener.h>
#include <portald/network/sender.h>
#include <shared/agent_op.h>
#include <shared/debug_op.h>

indexed_queue* control_queue = nullptr;

void control_queue_init(size_t capacity)
{
    control_queue = indexed_queue_init(capacity);
    if (control_queue == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    indexed_queue_set_dispose(control_queue, control_item_free);
    indexed_queue_set_get_key(control_queue, control_queue_get_key);
}

void TEST_control_queue_reset(void)
{
    if (control_queue != nullptr)
    {
        indexed_queue_free(control_queue);
        control_queue = nullptr;
    }
}

void control_item_free(void* record)
{
    auto* item = static_cast<control_msg_record_t*>(record);
    if (item != nullptr)
    {
        TV_FreeKey(item->key);
        free(item->message);
        free(item);
    }
}

const char* control_queue_get_key(void* record)
{
    return static_cast<control_msg_record_t*>(record)->key->id;
}

void send_control_ack(const char* agent_id)
{
    int peer = -1;
    switch (send_msg_nowait(agent_id, "#!-agent ack ", -1, &peer))
    {
        case -2:
            rem_inc_send_discarded();
            mdebug1("Agent '%s' is not reading the messages sent to it on TCP peer [%d]. Closing.", agent_id, peer);
            _close_sock(&portald_keys, peer);
            break;
        case 0: rem_inc_send_ack(); break;
        default: break;
    }
}

void rem_queue_control_msg(int result, agent_keyentry_t* key, char* cleaned, const char* msg, size_t length,
                           int is_startup, int is_shutdown, unsigned char post_startup)
{
    if (result != 1)
    {
        if (result == 0)
        {
            mdebug2("Control message processed directly, not queued.");
        }
        else
        {
            mwarn("Error validating control message from agent ID '%s'.", key->id);
        }
        TV_FreeKey(key);
        free(cleaned);
        return;
    }
    const char* text = cleaned != nullptr ? cleaned : msg;
    auto* info = static_cast<agent_info_data_t*>(calloc(1, sizeof(agent_info_data_t)));
    auto* record = static_cast<control_msg_record_t*>(calloc(1, sizeof(control_msg_record_t)));
    const size_t size = strnlen(text, length);
    char* message = static_cast<char*>(malloc(size + 1));
    if (info == nullptr || record == nullptr || message == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    if (parse_agent_update_msg(text, info) == 0)
    {
        agent_meta_t* meta = agent_meta_from_agent_info(key->id, key->name, info);
        if (agent_meta_upsert(key->id, meta) != 0)
        {
            mwarn("Failed to update metadata cache for agent ID '%s'", key->id);
            agent_meta_free(meta);
        }
    }
    free_agent_info_data(info);
    memcpy(message, text, size);
    message[size] = '\0';
    free(cleaned);
    record->key = key;
    record->message = message;
    record->is_startup = is_startup;
    record->is_shutdown = is_shutdown;
    record->post_startup = post_startup;
    if (is_shutdown)
    {
        agent_meta_mark_shutdown(key->id);
    }
    switch (indexed_queue_upsert_ex(control_queue, key->id, record))
    {
        case 0: rem_inc_ctrl_queue_inserted(); break;
        case 1: rem_inc_ctrl_queue_replaced(); break;
        default: control_item_free(record); break;
    }
}

void control_msg_process_next(int* kdb_sock)
{
    auto* record = static_cast<control_msg_record_t*>(indexed_queue_pop_ex(control_queue));
    rem_inc_ctrl_queue_processed();
    unsigned char flag = record->post_startup;
    save_controlmsg(record->key, record->message, kdb_sock, &flag, record->is_startup, record->is_shutdown);
    if (flag != record->post_startup)
    {
        keys_lock_read();
        const int index = TV_FindKeyById(&portald_keys, record->key->id);
        if (index >= 0)
        {
            __atomic_store_n(&portald_keys.entries[index]->control_flag, flag, __ATOMIC_SEQ_CST);
        }
        keys_unlock();
    }
    control_item_free(record);
}

void* control_msg_worker(void* unused)
{
    (void)unused;
    int kdb_sock = -1;
    for (;;)
    {
        control_msg_process_next(&kdb_sock);
    }
    return nullptr;
}
