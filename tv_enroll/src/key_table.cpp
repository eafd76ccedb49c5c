/*
 * Holds the shared key table and its lock.
 */
#include <tv_enroll/key_table.h>

#include "checked.h"

agent_keystore_t enrolld_keys {};
// Also held while the writer takes its queued changes.
pthread_mutex_t enrolld_keys_lock = PTHREAD_MUTEX_INITIALIZER;

void enrolld_keys_lock_take(void)
{
    enrolld_lock(&enrolld_keys_lock);
}

void enrolld_keys_lock_release(void)
{
    enrolld_unlock(&enrolld_keys_lock);
}
