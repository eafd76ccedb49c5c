// The token store of enrollment_token_store.cpp, for start-up, the add and the dispatch.
#pragma once
// The enrollment token store: every minted token with its secret, endpoint,
// anchor, lifetime, uses and revocation, in memory and in the store file that
// the cluster replicates and the agent listener reads. One process-wide store.
#include <cstdint>
#include <ctime>

#include <tv_enroll/tokens/enrollment_token_entry.h>
#include <tv_enrollment/enrollment_token.h>

typedef struct cJSON cJSON;

#define ETOKEN_STORE_WARN 4000
#define ETOKEN_MAX_TTL 315360000L

typedef struct etoken_inflight_t
{
    char id[ETOKEN_ID_TEXT_SIZE + 1];
    uint32_t count;
} etoken_inflight_t;

// A prepared mint (see enrollment_token_mint.h).
typedef struct etoken_mint_t
{
    char* address;
    int has_pin;
    unsigned char pin[ETOKEN_PIN_SIZE];
    char* ca;
    int64_t ttl;
    uint32_t max_uses;
    int no_credential;
    char* description;
} etoken_mint_t;

void etoken_store_init(const char* path);
int etoken_store_load(void);
int etoken_store_reload_if_changed(void);
int etoken_store_create(const etoken_mint_t* mint, time_t now, cJSON** answer);
cJSON* etoken_store_list(void);
int etoken_store_revoke(const char* id);
int etoken_store_purge(int all, time_t now, cJSON** ids);
int etoken_store_consume(const char* id, time_t now);
void etoken_store_release(const char* id);
int etoken_store_commit(const char* id, uint32_t* uses, uint32_t* max_uses);
int etoken_store_count(void);
void etoken_store_free(void);
