// Locations shared by the configuration readers, portald and the module host.
#pragma once
// Fixed locations of the daemons under the configuration directory.
#include <kelto_paths/kelto_paths.h>

#define TV_CONFIG_DIR KELTO_CONFIG_DIR
#define OPTIONS_FILE KELTO_INTERNAL_OPTIONS
#define KEYS_FILE KELTO_CLIENT_KEYS
#define MANAGER_CONFIG_FILE KELTO_MANAGER_CONF
#define CERTS_DIR TV_CONFIG_DIR "/certs"
#define SHARED_DIR KELTO_SHARED_DIR
