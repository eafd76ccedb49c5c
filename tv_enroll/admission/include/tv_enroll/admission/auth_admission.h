// The admission of auth_admission.cpp, for the local add and the legacy enrollment port.
#pragma once
// Admission on the master: who holds the requested address and name, whether
// a holder may be replaced (its state confirmed with the database daemon
// outside the key table lock), and the new key entry.
#include <cstdint>

#include <config/enrolld_config.h>
#include <kelto_clock/kelto_clock.h>
#include <tv_crypto/keystore.h>

typedef struct holder_slot_t
{
    char id[32];
    uint8_t valid;
    char connection_status[32];
    int64_t disconnected_at;
    int64_t registered_at;
} holder_slot_t;

typedef struct holder_check_t
{
    holder_slot_t holders[2]; // 0 address holder, 1 name holder
    char pending_id[32];
    int32_t which;
    int64_t generation;
    uint8_t fetched[2];
    int32_t refetches;
    const char* requester;
    // Set by an admission: the holders to remove once the new agent is sure to be added.
    char replace[2][32];
} holder_check_t;

// Advanced (key table lock held) whenever an agent is added with an explicit id.
void holder_generation_advance(void);

// 0 admissible, 1 address refused, 2 name refused, 3 pending_id must be fetched.
int w_auth_judge_holders(const char* address, const char* name, const char* key_hash,
                         const enrolld_force_options_t* force, holder_check_t* context, int* address_holder,
                         int* name_holder, char** address_message, char** name_message, bool* warn);
int w_auth_check_replace_agent(const agent_keyentry_t* holder, const char* key_hash,
                               const enrolld_force_options_t* force, const holder_slot_t* slot, char** message,
                               bool* warn);
bool holder_check_give_up(const holder_check_t* context);
void holder_check_fetch(holder_check_t* context);
int w_auth_validate_data(char* response, const char* address, const char* name, const char* groups,
                         const char* key_hash, holder_check_t* context);
// What an add will use, chosen before any holder goes: the id (explicit, or the
// next one) and the key (given, or new). 0; -2 agent limit or ids exhausted
// (counting the holders about to go); -1 no key could be made.
int enrolld_add_prepare(const char* explicit_id, const char* given_key, const holder_check_t* context,
                        char id[16], char key[65]);
struct enrolld_replaced_t;
// The holders leave the table only when the new agent can be added, so a refused
// add leaves them in place; they are then in `replaced`, not yet removed
// (replaced_holders.h).
int w_auth_add_agent(char* response, const char* address, const char* name, holder_check_t* context,
                     enrolld_replaced_t* replaced, char** id, char** key);

// Clock of the replacement rule (tests fix it); null restores time().
void TEST_w_auth_set_clock(const kelto_clock_t* clock);
