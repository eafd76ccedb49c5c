// Legacy enrollment request lines as agents send them over TLS, with and
// without a configured password.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tv_enroll/auth_request.h>
#include <tv_enroll/enrolld.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The listener cuts the line at its newline and never reads more than this.
    if (size > 69632)
    {
        return 0;
    }
    const std::string line(reinterpret_cast<const char*>(data), size);
    for (const char* password : {static_cast<const char*>(nullptr), "0123456789abcdef"})
    {
        char response[ENROLLD_RESPONSE_SIZE];
        char ip[IPSIZE + 1] = "192.0.2.7";
        char* name = nullptr;
        char* groups = nullptr;
        char* keyHash = nullptr;
        if (w_auth_parse_data(line.c_str(), response, password, ip, &name, &groups, &keyHash) == 0 && !name)
        {
            abort();
        }
        free(name);
        free(groups);
        free(keyHash);
    }
    return 0;
}
