// The mint preparation of enrollment_token_mint.cpp, for the local dispatch.
#pragma once
// Minting preparation: the requested address checked against the agent
// listener's certificate, the CA that signed it pinned (or embedded), and the
// token endpoint built.
#include <cstddef>
#include <cstdint>

#include <tv_enroll/tokens/enrollment_token_store.h>

typedef struct cJSON cJSON;

#define ETOKEN_DEFAULT_TTL 2592000L
#define ETOKEN_MAX_ADDRESS 253
#define ETOKEN_MAX_TEXT 256
#define ETOKEN_MAX_CA 65536

typedef struct etoken_mint_request_t
{
    const char* address;
    int64_t port;
    const char* prefix;
    int64_t ttl;
    uint32_t max_uses;
    int embed_ca;
    int no_credential;
    const char* description;
} etoken_mint_request_t;

// 0 prepared; -1 refused (reason for the operator); -2 internal failure.
int etoken_mint_prepare(const etoken_mint_request_t* request, etoken_mint_t* mint, char* reason, size_t size);
void etoken_mint_free(etoken_mint_t* mint);

// The "token_create" function of the local command socket.
cJSON* local_token_create(const cJSON* arguments);
