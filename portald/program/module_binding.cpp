// Binds the daemon to the module library's own entry points; the start is
// judged by whether the HTTPS port then listens in this process.
#include "module_binding.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

// The library's own header: a declaration of our own could drift from its definitions.
#include <portald/module/portald_module.h>

namespace
{
// Whether this process has a socket listening on the port.
bool listeningOn(unsigned int port)
{
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
    {
        return false;
    }
    bool found = false;
    for (const dirent* entry = readdir(fds); entry != nullptr && !found; entry = readdir(fds))
    {
        const int fd = atoi(entry->d_name);
        int accepting = 0;
        socklen_t size = sizeof accepting;
        struct sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (entry->d_name[0] == '.' || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0
            || accepting == 0 || getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        {
            continue;
        }
        if (address.ss_family == AF_INET)
        {
            found = ntohs(reinterpret_cast<const struct sockaddr_in*>(&address)->sin_port) == port;
        }
        else if (address.ss_family == AF_INET6)
        {
            found = ntohs(reinterpret_cast<const struct sockaddr_in6*>(&address)->sin6_port) == port;
        }
    }
    closedir(fds);
    return found;
}

// A stop (the shutdown thread's, on SIGTERM) waits until the start is judged: one
// between the library's start and the look at the port would pass for a failed start.
std::mutex g_lifecycle;

// The library's start has no result: its HTTPS listener runs when this process
// listens on the record's port once it returns.
int startModule(module_log_fn_t log, const portald_module_config_t* record)
{
    const std::lock_guard lock(g_lifecycle);
    portald_module_start(log, record);
    return record != nullptr && listeningOn(record->https_port) ? 0 : -1;
}

void stopModule()
{
    const std::lock_guard lock(g_lifecycle);
    portald_module_stop();
}
} // namespace

const portald_module_ops_t portald_module_library {
    portald_module_init_tls_library,   portald_module_validate_tls,        startModule,
    stopModule,                        portald_module_tls_leaf_signer_pem, portald_module_tls_ca_matches_leaf,
};
