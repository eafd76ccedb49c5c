// The growable text of the token encoder and describer.
#include "text_buffer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

// Keeps a NUL-terminated heap string that grows by doubling. A text begins with init, grows
// through append, which printf also uses, and ends with take or free. Old blocks are wiped before
// being freed. A failed append leaves the text unchanged, still to be freed by its owner.
int etoken_text_init(etoken_text_t* text)
{
    text->data = static_cast<char*>(malloc(256));
    text->length = 0;
    text->size = text->data ? 256 : 0;
    if (!text->data)
    {
        return -1;
    }
    text->data[0] = '\0';
    return 0;
}

// The bytes must not lie inside this text, as growth frees the old block before copying them.
int etoken_text_append(etoken_text_t* text, const char* bytes, size_t length)
{
    if (!text->data || length > SIZE_MAX - text->length - 1)
    {
        return -1;
    }
    size_t needed = text->length + length + 1;
    // With 250 characters held and 10 added, 261 bytes are needed and 256 doubles to 512.
    if (needed > text->size)
    {
        size_t size = text->size;
        while (size < needed)
        {
            if (size > SIZE_MAX / 2)
            {
                return -1;
            }
            size *= 2;
        }
        // Copy by hand so the old block can be wiped: the text may hold key material.
        char* grown = static_cast<char*>(malloc(size));
        if (!grown)
        {
            return -1;
        }
        memcpy(grown, text->data, text->length + 1);
        OPENSSL_cleanse(text->data, text->size);
        free(text->data);
        text->data = grown;
        text->size = size;
    }
    memcpy(text->data + text->length, bytes, length);
    text->length += length;
    text->data[text->length] = '\0';
    return 0;
}

int etoken_text_printf(etoken_text_t* text, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // A line over 511 characters is refused, not cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(line))
    {
        return -1;
    }
    return etoken_text_append(text, line, static_cast<size_t>(n));
}

// The caller now owns the block; a later free does nothing.
char* etoken_text_take(etoken_text_t* text)
{
    char* data = text->data;
    text->data = nullptr;
    text->length = text->size = 0;
    return data;
}

void etoken_text_free(etoken_text_t* text)
{
    if (text->data)
    {
        OPENSSL_cleanse(text->data, text->size);
        free(text->data);
    }
    text->data = nullptr;
    text->length = text->size = 0;
}
