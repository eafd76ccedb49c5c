#pragma once
// The master's agent key table and the lock that guards it together with the
// writer's queues (see key_writer.h).
#include <pthread.h>

#include <tv_crypto/keystore.h>

extern agent_keystore_t enrolld_keys;
extern pthread_mutex_t enrolld_keys_lock;

void enrolld_keys_lock_take(void);
void enrolld_keys_lock_release(void);
