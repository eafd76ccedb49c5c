// The replaced holders of replaced_holders.cpp, for the admission and the adds.
#pragma once
// The agents a newcomer replaces, out of the key table but not yet removed:
// their removal is queued only once the newcomer is sure to stay, and a refused
// or unanswered newcomer puts them back as they were. Key table lock held for
// every call.
#include <tv_crypto/keystore.h>
#include <tv_enroll/keys/key_table.h>

struct enrolld_replaced_t
{
    enrolld_saved_entry_t saved[2];
    // Copies of the entries, for the removal the writer is given.
    agent_keyentry_t* entries[2] = {nullptr, nullptr};

    enrolld_replaced_t() = default;
    enrolld_replaced_t(const enrolld_replaced_t&) = delete;
    enrolld_replaced_t& operator=(const enrolld_replaced_t&) = delete;
    ~enrolld_replaced_t();
};

// Takes the holders the admission named (its holder_check_t's replace) out of the table, their
// ids reserved so that no explicit add takes one meanwhile, and empties `replace`; `out` must
// be empty.
void enrolld_holders_detach(char replace[2][32], enrolld_replaced_t* out);
// Queues the detached holders' removal for the writer, which the caller signals; false when
// there was none. What restores them is kept until enrolld_holders_forget, for a write of
// client.keys that fails.
bool enrolld_holders_remove(enrolld_replaced_t* replaced);
// Puts the holders back in the table, the newcomer having left it; empties the record.
void enrolld_holders_restore(enrolld_replaced_t* replaced);
void enrolld_holders_forget(enrolld_replaced_t* replaced);
