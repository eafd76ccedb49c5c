// Installed as libholdings_sync.so: the module host starts it as the inventory-sync module, and the socket that
// module would bind is left to the test's own fake server.
#include <holdings_sync/holdingsSync.h>

extern "C" int holdings_sync_start(holdings_sync_log_callback_t, const holdings_sync_config_t*)
{
    return 0;
}

extern "C" void holdings_sync_stop(void)
{
}
