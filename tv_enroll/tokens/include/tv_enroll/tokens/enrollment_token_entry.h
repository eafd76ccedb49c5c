// One enrollment token as the store holds it, and the limits of the store file.
#pragma once
// The entry is what the store keeps in memory and what its file holds for each token.
#include <cstdint>

#include <tv_enrollment/enrollment_token.h>

#define ETOKEN_STORE_MAX 5000
#define ETOKEN_STORE_MAX_BYTES 7340032

typedef struct etoken_entry_t
{
    char id[ETOKEN_ID_TEXT_SIZE + 1];
    int has_secret;
    unsigned char secret[ETOKEN_SECRET_SIZE];
    char* address;
    int has_pin;
    unsigned char pin[ETOKEN_PIN_SIZE];
    char* ca;
    int64_t created;
    int64_t expires;
    uint32_t max_uses;
    uint32_t uses;
    int revoked;
    char* description;
} etoken_entry_t;
