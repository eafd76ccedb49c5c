#pragma once
// Fixed locations of the daemons under the configuration directory.
#define TV_CONFIG_DIR KELTO_CONFIG_DIR
#define OPTIONS_FILE TV_CONFIG_DIR "/kelto-manager-internal-options.conf"
#define KEYS_FILE TV_CONFIG_DIR "/client.keys"
#define MANAGER_CONFIG_FILE TV_CONFIG_DIR "/kelto-manager.conf"
#define CERTS_DIR TV_CONFIG_DIR "/certs"
#define SHARED_DIR TV_CONFIG_DIR "/shared"
