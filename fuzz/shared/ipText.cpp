// Address texts come from agents, the key file and the configuration.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <shared/ip_op.h>

// Checks an address text, prints the parsed result and checks that the printed form is accepted
// again, then uses it in range tests. The IPv6 helpers run on every text, valid or not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input has no terminating NUL, so strnlen stops at the first NUL or at size.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    tv_ip_t ip {};
    const int result = TV_IsValidIP(text.c_str(), &ip);
    if (TV_IsValidIP(text.c_str(), nullptr) != result)
    {
        abort();
    }
    if (result > 0)
    {
        char printed[64];
        if (TV_FormatIPWithPrefix(&ip, printed, sizeof(printed)) == 0)
        {
            tv_ip_t again {};
            if (TV_IsValidIP(printed, &again) == 0)
            {
                abort();
            }
            free(again.ip);
            free(again.network);
        }
        // The list ends at its null entry.
        tv_ip_t* list[] = {&ip, nullptr};
        TV_IPInRangeList(text.c_str(), list);
        TV_IPInRange("10.0.0.1", &ip);
    }
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%s", text.c_str());
    TV_ExpandIPv6(buffer, sizeof(buffer));
    // The buffer is refilled because the previous call could rewrite it; texts over 63 characters
    // are cut.
    snprintf(buffer, sizeof(buffer), "%s", text.c_str());
    TV_GetIPv4FromIPv6(buffer, sizeof(buffer));
    free(ip.ip);
    free(ip.network);
    return 0;
}
