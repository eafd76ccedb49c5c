// The key table and the send calls of sender.cpp, used by every part that answers or
// writes to a legacy agent: workers, control plane, relay, file senders, upgrades.
#pragma once
// The daemon's agent key table, the lock that guards it, and every message sent to
// a legacy agent: enciphered for it and sent as one datagram or queued on its TCP
// connection.
#include <cstddef>
#include <sys/types.h>

#include <tv_crypto/keystore.h>

extern agent_keystore_t portald_keys;

void keys_rwlock_init(void);
void keys_lock_read(void);
void keys_lock_write(void);
void keys_unlock(void);

// 0 sent or queued, -1 failure, -2 (nowait only) the TCP send queue is full, its
// socket then in out_peer. A negative length sends a NUL-terminated text.
int send_msg_ex(const char* agent_id, const char* msg, ssize_t length, bool nowait, int* out_peer);
int send_msg(const char* agent_id, const char* msg, ssize_t length);
int send_msg_nowait(const char* agent_id, const char* msg, ssize_t length, int* out_peer);
// 1 when the key file changed and was reloaded.
int check_keyupdate(void);
