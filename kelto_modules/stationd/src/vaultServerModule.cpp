// The vault server module's entry: the key store server started and stopped.
#include <stationd/libraryModules.h>

#include <cJSON.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <shared/debug_op.h>
#include <stationd/moduleLibrary.h>
#include <vault_server/vaultServer.h>

namespace
{
// Shared by vaultMain, which binds and starts the library, and vaultStop, which ends it through
// the same handle.
km_library_t g_library {"vault_server"};

void* vaultMain(void*)
{
    mtinfo(KM_VAULT_TAG, "Started (pid: %d).", getpid());
    if (!km_library_bind(&g_library, nullptr))
    {
        km_critical(KM_VAULT_TAG, "Unable to load libvault_server.so; the installation is broken.");
    }
    // A library can load and still lack the symbol, so the pointer is checked before
    // km_library_start calls through it.
    if (g_library.start.load() == nullptr)
    {
        km_critical(KM_VAULT_TAG, "libvault_server.so does not export vault_server_start; the installation is broken.");
    }
    // The decltype gives the looked-up symbol the signature of vault_server_start, so the compiler
    // checks the arguments in the lambda.
    const int result = km_library_start<decltype(&vault_server_start)>(
        &g_library, [](auto start) { return start(w_module_log_callback, nullptr); });
    if (result != 0)
    {
        km_critical(KM_VAULT_TAG,
                     "The keystore server cannot bind its socket; see the preceding error. Not running without "
                     "keystore access.");
    }
    return nullptr;
}

void vaultDestroy(void* data)
{
    free(data);
}

cJSON* vaultDump(const void*)
{
    cJSON* root = cJSON_CreateObject();
    cJSON_AddObjectToObject(root, "vault_server");
    return root;
}

// A failed stop is only logged; the result is 0 in both cases.
int vaultStop(void*)
{
    if (!km_library_stop(&g_library))
    {
        mtwarn(KM_VAULT_TAG, "Unable to stop vault_server module.");
    }
    mtinfo(KM_VAULT_TAG, "Module finished.");
    return 0;
}
} // namespace

// The entries are matched by position, so their order must follow km_module_ops_t. The null
// entries are operations this module does not provide.
const km_module_ops_t km_vault_server_ops = {
    "vault_server", vaultMain, vaultDestroy, vaultDump, nullptr, vaultStop, nullptr,
};

km_module_node_t* km_vault_server_read(void)
{
    // Neither vaultMain nor vaultDump reads this block. It is the module's own data pointer,
    // released by vaultDestroy.
    void* data = calloc(1, 4);
    if (data == nullptr)
    {
        merror_exit(MEM_ERROR, errno, strerror(errno));
    }
    mdebug1("Loaded keystore server module.");
    return km_new_module(&km_vault_server_ops, "vault_server", data);
}
