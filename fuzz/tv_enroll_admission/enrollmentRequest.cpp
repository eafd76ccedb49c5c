// Legacy enrollment request lines as agents send them over TLS, with and
// without a configured password.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tv_enroll/admission/admission_state.h>
#include <tv_enroll/admission/auth_request.h>
#include <tv_enroll/basics/limits.h>
#include <tv_enroll/basics/paths.h>

namespace
{
const enrolld_config_t g_config {};
const char* sharedDir(void)
{
    return ENROLLD_SHARED_DIR;
}
const enroll_admission_state_t g_state {&g_config, sharedDir};
} // namespace

// The request is read as by a daemon of the default configuration.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enrolld_hand_in(&g_state);
    return 0;
}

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
