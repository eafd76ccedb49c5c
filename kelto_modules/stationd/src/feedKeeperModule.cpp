// The feed keeper module's entry: its library started, dumped and stopped.
#include <stationd/libraryModules.h>

#include <cJSON.h>

#include <unistd.h>

#include <feed_keeper/feedKeeper.h>
#include <shared/debug_op.h>
#include <stationd/moduleLibrary.h>

namespace
{
km_library_t g_library {"feed_keeper"};

void* feedKeeperMain(void*)
{
    mtinfo(KM_FEED_KEEPER_TAG, "Started (pid: %d).", getpid());
    if (!km_library_bind(&g_library, nullptr))
    {
        mtwarn(KM_FEED_KEEPER_TAG, "Unable to load feed_keeper module.");
        return nullptr;
    }
    if (g_library.start.load() == nullptr)
    {
        mtwarn(KM_FEED_KEEPER_TAG, "Unable to start content manager.");
        return nullptr;
    }
    km_library_start<decltype(&feed_keeper_start)>(&g_library, [](auto start) {
        start(w_module_log_callback);
        return 0;
    });
    return nullptr;
}

cJSON* feedKeeperDump(const void*)
{
    cJSON* root = cJSON_CreateObject();
    cJSON* section = cJSON_AddObjectToObject(root, "feed_keeper");
    cJSON_AddStringToObject(section, "enabled", "yes");
    return root;
}

int feedKeeperStop(void*)
{
    mtinfo(KM_FEED_KEEPER_TAG, "Module finished.");
    if (!km_library_stop(&g_library))
    {
        mtwarn(KM_FEED_KEEPER_TAG, "Unable to stop content manager.");
    }
    return 0;
}
} // namespace

const km_module_ops_t km_feed_keeper_ops = {
    "feed_keeper", feedKeeperMain, nullptr, feedKeeperDump, nullptr, feedKeeperStop, nullptr,
};

km_module_node_t* km_feed_keeper_read(void)
{
    mdebug1("Loaded feed_keeper module.");
    return km_new_module(&km_feed_keeper_ops, "feed_keeper", nullptr);
}
