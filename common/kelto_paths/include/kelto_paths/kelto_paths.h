// The manager's socket paths and configuration files, for every daemon and client.
#pragma once
// Sockets under the installation's home, relative to it: the daemons run with
// the home as their current directory. KELTO_CONFIG_DIR comes with the target.
// Every daemon and client names its socket, and every file of the configuration
// directory, from here, so a name is written once.

// The database daemon: its command socket and its HTTP API.
#define KELTO_KDB_SOCK "queue/sockets/kdb.sock"
#define KELTO_KDB_HTTP_SOCK "queue/sockets/kdb-http.sock"

// The enrollment daemon's local command socket.
#define KELTO_AUTH_SOCK "queue/sockets/auth.sock"

// The cluster relay's internal socket.
#define KELTO_CLUSTER_SOCK "queue/sockets/cluster-internal.sock"

// What the daemon library leaves there about the local agent.
#define KELTO_AGENT_INFO_FILE "queue/sockets/.agent_info"

// The engine: the server API and the ingest of events.
#define KELTO_ENGINE_API_HTTP_SOCK "queue/sockets/engine-api-http.sock"
#define KELTO_ENGINE_INGEST_HTTP_SOCK "queue/sockets/engine-ingest-http.sock"

// The modules daemon: its control and query sockets, the job registry's
// manager-task API and the inventory sync server.
#define KELTO_CONTROL_SOCK "queue/sockets/control.sock"
#define KELTO_KMODULES_SOCK "queue/sockets/kmodules.sock"
#define KELTO_TASK_HTTP_SOCK "queue/sockets/task-http.sock"
#define KELTO_INVENTORY_SYNC_HTTP_SOCK "queue/sockets/inventory-sync-http.sock"

// The key store.
#define KELTO_KEYSTORE_SOCK "queue/sockets/keystore.sock"

// The vulnerability scanner's HTTP API.
#define KELTO_VD_HTTP_SOCK "queue/sockets/vd-http.sock"

// The agent portal: its local command socket and its admin HTTP API.
#define KELTO_REMOTE_SOCK "queue/sockets/remote.sock"
#define KELTO_REMOTE_ADMIN_HTTP_SOCK "queue/sockets/remote-admin-http.sock"

// Files and folders under the home that several programs name: the daemons' log
// (plain and JSON), the database daemon's folder, the agents' registration times,
// the groups' merged files, the packages agents upgrade from and the daemons' run
// folder (PID files, states, the published CA record).
#define KELTO_LOG_FILE "logs/kelto-manager.log"
#define KELTO_JSON_LOG_FILE "logs/kelto-manager.json"
#define KELTO_KDB_DIR "queue/db"
#define KELTO_AGENTS_TIMESTAMP "queue/agents-timestamp"
#define KELTO_MULTIGROUPS_DIR "var/multigroups"
#define KELTO_UPGRADE_DIR "var/upgrade"
#define KELTO_RUN_DIR "var/run"

// The files of the configuration directory.
#define KELTO_MANAGER_CONF KELTO_CONFIG_DIR "/kelto-manager.conf"
#define KELTO_INTERNAL_OPTIONS KELTO_CONFIG_DIR "/kelto-manager-internal-options.conf"
#define KELTO_CLIENT_KEYS KELTO_CONFIG_DIR "/client.keys"
#define KELTO_ENROLLD_PASS KELTO_CONFIG_DIR "/enrolld.pass"
#define KELTO_ENROLLMENT_TOKENS KELTO_CONFIG_DIR "/enrollment_tokens.json"
// The groups' files that agents download.
#define KELTO_SHARED_DIR KELTO_CONFIG_DIR "/shared"
// The local CA and the certificate and key of the agents' listeners.
#define KELTO_ROOT_CA KELTO_CONFIG_DIR "/certs/root-ca.pem"
#define KELTO_PORTALD_CERT KELTO_CONFIG_DIR "/certs/portald.pem"
#define KELTO_PORTALD_KEY KELTO_CONFIG_DIR "/certs/portald-key.pem"
