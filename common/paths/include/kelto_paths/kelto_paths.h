#pragma once
// Sockets under the installation's home, relative to it: the daemons run with
// the home as their current directory. KELTO_CONFIG_DIR comes with the target.

// The database daemon's command socket.
#define KELTO_KDB_SOCK "queue/sockets/kdb.sock"
