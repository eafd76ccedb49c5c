// The five TLS 1.3 suite names the HTTPS listener's cipher list may hold.
#include <config/tls13_ciphers.h>

#include <cstring>

bool tv_is_tls13_cipher(const char* name, size_t length)
{
    static const char* const kSuites[] = {
        "TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
        "TLS_AES_128_CCM_SHA256", "TLS_AES_128_CCM_8_SHA256",
    };
    for (const char* suite : kSuites)
    {
        if (strlen(suite) == length && memcmp(suite, name, length) == 0)
        {
            return true;
        }
    }
    return false;
}
