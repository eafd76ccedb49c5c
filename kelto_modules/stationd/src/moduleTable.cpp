// The module list's nodes, their tags and the socket group.
#include <stationd/moduleTable.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include <shared/debug_op.h>

std::atomic<int> km_shutdown_flag {0};

namespace
{
km_module_node_t* g_modules = nullptr;
gid_t g_socketGroup = static_cast<gid_t>(-1);

template<typename T>
T* checked(T* pointer)
{
    if (pointer == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    return pointer;
}

// Unlinks the node that follows previous (the head when previous is null).
void unlinkAfter(km_module_node_t* previous, km_module_node_t* node)
{
    if (previous == nullptr)
    {
        g_modules = node->next;
    }
    else
    {
        previous->next = node->next;
    }
    node->next = nullptr;
}
} // namespace

km_module_node_t* km_module_list(void)
{
    return g_modules;
}

km_module_node_t* km_new_module(const km_module_ops_t* ops, const char* tag, void* data)
{
    auto* node = checked(static_cast<km_module_node_t*>(calloc(1, sizeof(km_module_node_t))));
    node->context = ops;
    node->tag = tag != nullptr ? checked(strdup(tag)) : nullptr;
    node->data = data;
    return node;
}

void km_append_module(km_module_node_t* node)
{
    km_module_node_t** tail = &g_modules;
    while (*tail != nullptr)
    {
        tail = &(*tail)->next;
    }
    *tail = node;
}

km_module_node_t* km_find_module(const char* name)
{
    for (km_module_node_t* node = g_modules; node != nullptr; node = node->next)
    {
        if (name != nullptr && node->context != nullptr && node->context->name != nullptr &&
            strcmp(node->context->name, name) == 0)
        {
            return node;
        }
    }
    return nullptr;
}

void km_free_module(km_module_node_t* node)
{
    if (node == nullptr)
    {
        return;
    }
    if (node->context != nullptr && node->context->destroy != nullptr)
    {
        node->context->destroy(node->data);
    }
    free(node->tag);
    free(node);
}

void TEST_km_clear_modules(void)
{
    while (g_modules != nullptr)
    {
        km_module_node_t* node = g_modules;
        g_modules = node->next;
        km_free_module(node);
    }
}

cJSON* km_dump_modules(void)
{
    cJSON* root = cJSON_CreateObject();
    cJSON* modules = cJSON_AddArrayToObject(root, "kmodules");
    for (const km_module_node_t* node = g_modules; node != nullptr; node = node->next)
    {
        if (node->context != nullptr && node->context->dump != nullptr)
        {
            if (cJSON* item = node->context->dump(node->data))
            {
                cJSON_AddItemToArray(modules, item);
            }
        }
    }
    return root;
}

int km_check(void)
{
    if (g_modules == nullptr)
    {
        return -1;
    }
    km_module_node_t* previous = nullptr;
    for (km_module_node_t* node = g_modules; node != nullptr;)
    {
        km_module_node_t* next = node->next;
        if (node->context == nullptr)
        {
            unlinkAfter(previous, node);
            free(node->tag);
            free(node);
        }
        else
        {
            previous = node;
        }
        node = next;
    }
    if (g_modules == nullptr)
    {
        return -1;
    }
    // Of several nodes with one tag the last stays.
    for (km_module_node_t* node = g_modules->next; node != nullptr; node = node->next)
    {
        km_module_node_t* before = nullptr;
        for (km_module_node_t* earlier = g_modules; earlier != node;)
        {
            km_module_node_t* following = earlier->next;
            if (earlier->tag != nullptr && node->tag != nullptr && strcmp(earlier->tag, node->tag) == 0)
            {
                mdebug1("Deleting repeated module '%s'.", earlier->tag);
                unlinkAfter(before, earlier);
                km_free_module(earlier);
            }
            else
            {
                before = earlier;
            }
            earlier = following;
        }
    }
    return 0;
}

int km_wait_readable(int fd)
{
    while (km_shutdown_flag.load() == 0)
    {
        // poll rather than select: descriptors above FD_SETSIZE stay safe.
        pollfd watched {fd, POLLIN, 0};
        const int ready = poll(&watched, 1, 1000);
        if (ready > 0)
        {
            return ready;
        }
        if (ready < 0 && errno != EINTR)
        {
            return -1;
        }
    }
    return 0;
}

void km_sleep_interruptible(unsigned int seconds)
{
    for (unsigned int i = 0; i < seconds && km_shutdown_flag.load() == 0; ++i)
    {
        sleep(1);
    }
}

gid_t km_socket_group(void)
{
    return g_socketGroup;
}

void km_set_socket_group(gid_t group)
{
    g_socketGroup = group;
}
