// The station daemon's entry of the inventory sync module and its start record.
#pragma once
// The "holdings_sync" module entry: its settings from the internal options, and
// the start record completed with the cluster name, the indexer and the scanner's state.
#include <stationd/moduleTable.h>

#define KM_HOLDINGS_SYNC_TAG KM_LOG_TAG ":inventory-sync-server"

typedef struct holdings_sync_config_t holdings_sync_config_t;

extern const km_module_ops_t km_holdings_sync_ops;

// Always a node; the process ends on an option outside its range.
km_module_node_t* km_holdings_sync_read(void);
// The stored record of a node read above.
const holdings_sync_config_t* TEST_km_holdings_sync_record(const km_module_node_t* node);
