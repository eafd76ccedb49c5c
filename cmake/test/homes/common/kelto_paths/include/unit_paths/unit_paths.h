// Homes fixture: socket and configuration-file paths held in their home, common/kelto_paths.
#pragma once
#define UNIT_SOCK "queue/sockets/unit.sock"
#define UNIT_KEYS KELTO_CONFIG_DIR "/client.keys"
#define UNIT_DB "queue/db"
