// The station daemon's entries that only start a library: vault server and feed keeper.
#pragma once
// Module entries that only start a library: the vault server (in-house, required)
// and the content module (outside, optional).
#include <stationd/moduleTable.h>

#define KM_VAULT_TAG KM_LOG_TAG ":keystore-server"
#define KM_FEED_KEEPER_TAG KM_LOG_TAG ":content-updater"

extern const km_module_ops_t km_vault_server_ops;
extern const km_module_ops_t km_feed_keeper_ops;

km_module_node_t* km_vault_server_read(void);
km_module_node_t* km_feed_keeper_read(void);
