// vault_server_start and vault_server_stop, the C exports the station daemon calls.
#include "vault_server/vaultServer.h"

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include <kelto_paths/kelto_paths.h>
#include <rocksdb_utils/rocksDBLog.hpp>

#include "keystoreRequest.hpp"
#include "moduleLog.hpp"

// The host hands the log function over as a plain C pointer, which must be comparable with null
// and as wide as a data pointer.
static_assert(std::is_pointer_v<vault_server_log_fn_t> && sizeof(vault_server_log_fn_t) == sizeof(void*));

namespace
{
constexpr const char* DEFAULT_SOCKET_PATH = KELTO_KEYSTORE_SOCK;

// Held for the whole of a start or stop, so the two never overlap.
std::mutex g_startStopMutex;
// Destroyed at unload or exit, which also stops a server still running.
std::unique_ptr<vault::KeystoreServer> g_server;

// Runs under g_startStopMutex, which keeps the check and the two installs together. A null
// function leaves the slot open for a later start to fill.
void installLog(vault_server_log_fn_t logFn)
{
    if (logFn == nullptr || vault::moduleLogFunction())
    {
        return;
    }
    vault::installModuleLogFunction(logFn);
    Utils::setRocksDBLogFunction(logFn);
}
} // namespace

// Returns 0 when a server runs afterwards, even if it was started earlier on another path, and -1
// on failure. A null socketPath selects the default.
extern "C" int vault_server_start(vault_server_log_fn_t log_fn, const char* socketPath)
{
    try
    {
        std::lock_guard lock(g_startStopMutex);
        installLog(log_fn);
        if (g_server)
        {
            VAULT_LOG(vault::LOG_LEVEL_WARNING,
                      "vault_server_start",
                      "keystore server already started, ignoring start request.");
            return 0;
        }
        const std::string path = socketPath != nullptr ? socketPath : DEFAULT_SOCKET_PATH;
        try
        {
            g_server = std::make_unique<vault::KeystoreServer>(path);
            // The handler captures the raw pointer because vault_server_stop empties g_server
            // before it destroys the server, while a request may still be running.
            auto* server = g_server.get();
            g_server->listen([server](int fd, const char* data, unsigned int size, const char*, unsigned int)
                             { vault::processKeystoreRequest(*server, fd, data, size); });
        }
        catch (const std::exception& e)
        {
            VAULT_LOG(vault::LOG_LEVEL_ERROR,
                      "vault_server_start",
                      "The keystore server could not bind '%s': %s.",
                      path.c_str(),
                      e.what());
            // Drops the half-started server, otherwise the next start would take it for a running
            // one and return 0.
            g_server.reset();
            return -1;
        }
        VAULT_LOG(vault::LOG_LEVEL_INFO, "vault_server_start", "keystore server listening on '%s'.", path.c_str());
        return 0;
    }
    catch (...)
    {
        // An exception must not unwind into the C caller, so whatever else fails becomes -1.
        return -1;
    }
}

extern "C" void vault_server_stop(void)
{
    try
    {
        std::lock_guard lock(g_startStopMutex);
        if (!g_server)
        {
            return;
        }
        // After the move g_server is empty, so a new start is possible whatever happens in the
        // lines below.
        auto server = std::move(g_server);
        server.reset();
        VAULT_LOG(vault::LOG_LEVEL_INFO, "vault_server_stop", "keystore server stopped.");
    }
    catch (...)
    {
        // Nothing may cross into the host.
    }
}
