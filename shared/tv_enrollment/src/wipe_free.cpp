// wipeFree: the text cleansed, then freed.
#include <tv_enrollment/wipe_free.h>

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

void wipeFree(char* text)
{
    if (text)
    {
        OPENSSL_cleanse(text, strlen(text));
        free(text);
    }
}
