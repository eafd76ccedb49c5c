// Requests of local clients on kmodules.sock and control.sock, dispatched on a
// host holding the content, vault server and control entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stationd/controlModule.h>
#include <stationd/libraryModules.h>
#include <stationd/moduleTable.h>
#include <stationd/queryServer.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = []
    {
        km_append_module(km_feed_keeper_read());
        km_append_module(km_vault_server_read());
        km_append_module(km_control_read());
        return true;
    }();
    (void)once;
    // The request buffer of the query socket: the payload and a terminating NUL.
    std::string request(reinterpret_cast<const char*>(data), size);
    request.push_back('\0');
    char* answer = nullptr;
    kmcom_dispatch(request.data(), size, &answer);
    free(answer);

    // Both actions start the service-control program: only their answer paths are left out.
    const char* command = request.c_str();
    if (strcmp(command, "restart") != 0 && strcmp(command, "reload") != 0)
    {
        km_control_dispatch(command, &answer);
        free(answer);
    }
    return 0;
}
