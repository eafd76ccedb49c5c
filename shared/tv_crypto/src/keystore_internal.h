// Helpers shared by keystore.cpp and key_reload.cpp: address texts, table set-up.
#pragma once
#include <string>

#include <shared/mutex_op.h>
#include <tv_crypto/keystore.h>

namespace tv_keys_detail
{
// The address as the key file writes it: "/" and the prefix for a network,
// "/" and the dotted mask when the mask has no prefix length, "!" kept.
std::string addressText(const tv_ip_t* address);
// Creates the indexes, the sender slot and the lock of an empty table.
void initTable(agent_keystore_t* keys, int mode, int keep_removed);
// Takes the entry's node out of the table's open counter files.
void dropCounterNode(agent_keystore_t* keys, agent_keyentry_t* entry);

} // namespace tv_keys_detail
